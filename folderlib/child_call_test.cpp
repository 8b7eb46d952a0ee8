#include "folderlib/child_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using namespace std::chrono_literals;
using testing::FolderFixture;

TEST(ChildCall, BringsBackTheBytesAndTheDescriptorTheChildSent) {
  FolderFixture fixture;
  const auto file = fixture.write("note.txt", "opened by the child");
  // Larger than a socket's buffer, so the reply arrives in many pieces.
  std::string large;
  for (int i = 0; large.size() < (1u << 20) + 3; ++i) large += std::to_string(i) + ";";
  auto answer = callInChild(
      [&] {
        return ChildReply{large, ::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
      },
      10s);
  ASSERT_EQ(answer.error, 0);
  EXPECT_EQ(answer.bytes, large);
  ASSERT_TRUE(answer.fd);
  char text[64] = {};
  EXPECT_EQ(::pread(answer.fd.get(), text, sizeof text, 0), 19);
  EXPECT_EQ(std::string(text), "opened by the child");

  const auto empty = callInChild([] { return ChildReply{}; }, 10s);
  EXPECT_EQ(empty.error, 0);
  EXPECT_EQ(empty.bytes, "");
  EXPECT_FALSE(empty.fd);
}

// A child stuck in a call is given up after the limit, and holds none of the caller's
// descriptors meanwhile (a pipe held open would keep a reader of the tool's output waiting).
TEST(ChildCall, ChildThatDoesNotAnswerIsGivenUpAndHoldsNoDescriptorOfTheCaller) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const system::UniqueFd reading(pipe[0]);
  system::UniqueFd writing(pipe[1]);
  const auto held = callInChild(
      [&] { return ChildReply{::fcntl(writing.get(), F_GETFD) == -1 ? "closed" : "open"}; }, 10s);
  EXPECT_EQ(held.bytes, "closed");

  const auto started = std::chrono::steady_clock::now();
  const auto stuck = callInChild(
      [] {
        for (;;) ::pause();
        return ChildReply{};
      },
      200ms);
  EXPECT_EQ(stuck.error, ETIMEDOUT);
  EXPECT_EQ(stuck.bytes, "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

TEST(ChildCall, ChildThatEndsWithoutAnsweringIsABrokenCall) {
  const auto thrown = callInChild([]() -> ChildReply { throw std::runtime_error("no"); }, 10s);
  EXPECT_EQ(thrown.error, EPIPE);
  const auto killed = callInChild(
      [] {
        ::raise(SIGKILL);
        return ChildReply{"never sent"};
      },
      10s);
  EXPECT_EQ(killed.error, EPIPE);
  EXPECT_EQ(killed.bytes, "");
}

}  // namespace
}  // namespace kel::folderlib
