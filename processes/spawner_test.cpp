#include "processes/spawner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "system/socket_io.h"
#include "tests/support/temp_dir.h"

namespace kel::processes {
namespace {

using namespace std::chrono;

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Whether process `pid` has ended: gone, or a zombie its spawner has not reaped yet.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Answers each byte with the same byte made upper case, and "pid" requests with its pid.
void echoUpper(int socket) {
  for (char byte = 0; system::receiveAll(socket, &byte, 1);) {
    if (byte == '?') {
      const pid_t self = ::getpid();
      if (!system::sendAll(socket, &self, sizeof self)) return;
      continue;
    }
    if (byte == '!') ::pause();
    const char upper = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
    if (!system::sendAll(socket, &upper, 1)) return;
  }
}

char ask(const Child& child, char byte) {
  EXPECT_TRUE(system::sendAll(child.socket.get(), &byte, 1));
  char answer = 0;
  EXPECT_TRUE(system::receiveAll(child.socket.get(), &answer, 1));
  return answer;
}

// Every child serves its own socket; an ended child is killed (even one that never reads again)
// and the others go on; when the spawner ends, no process, zombie or descriptor is left.
TEST(Spawner, ChildrenServeTheirSocketsAndEndWithoutTrace) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::size_t descriptorsBefore = openDescriptors();
  {
    Spawner spawner(echoUpper);
    ASSERT_TRUE(spawner.usable());
    Child first = spawner.start(seconds{10});
    Child second = spawner.start(seconds{10});
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.pid, second.pid);
    EXPECT_EQ(ask(first, 'a'), 'A');
    EXPECT_EQ(ask(second, 'b'), 'B');
    // A child stuck in a call is killed by its pid; the other stays.
    ASSERT_TRUE(system::sendAll(first.socket.get(), "!", 1));
    const pid_t stuck = first.pid;
    spawner.end(first);
    EXPECT_FALSE(first);
    const auto limit = steady_clock::now() + seconds{10};
    while (!ended(stuck)) {
      ASSERT_LT(steady_clock::now(), limit) << "the ended child still runs";
      std::this_thread::sleep_for(milliseconds{10});
    }
    EXPECT_EQ(ask(second, 'c'), 'C');
    Child third = spawner.start(seconds{10});
    ASSERT_TRUE(third);
    EXPECT_EQ(ask(third, 'd'), 'D');
    EXPECT_EQ(spawner.failure(), SpawnFailure::none);
  }
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// A fork of a process that runs other threads copies locks they may hold: the spawner is not
// forked then, and says why.
TEST(Spawner, IsNotForkedFromAProcessWithAnotherThread) {
  std::atomic<bool> stop = false;
  std::thread other([&] {
    while (!stop) std::this_thread::sleep_for(milliseconds{1});
  });
  {
    Spawner spawner(echoUpper);
    EXPECT_FALSE(spawner.usable());
    EXPECT_EQ(spawner.failure(), SpawnFailure::threaded);
    EXPECT_FALSE(spawner.start(seconds{1}));
  }
  stop = true;
  other.join();
  Spawner alone(echoUpper);
  EXPECT_TRUE(alone.start(seconds{10}));
}

// A spawner program that cannot run, ends, or never answers gives no child and says which; none
// leaves a process or descriptor behind.
TEST(Spawner, ProgramThatGivesNoChildSaysWhy) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const testing::TempDir dir;
  const auto script = [&](const std::string& name, const std::string& body) {
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  };
  struct Case {
    std::filesystem::path program;
    SpawnFailure failure;
    int error;
  };
  const Case cases[] = {
      {dir.path() / "missing", SpawnFailure::cannotRun, ENOENT},
      {script("exits", "exit 3"), SpawnFailure::spawnerEnded, 0},
      {script("hangs", "exec sleep 60"), SpawnFailure::noAnswer, 0},
  };
  for (const auto& [program, failure, error] : cases) {
    SCOPED_TRACE(program.filename().string());
    const std::size_t descriptorsBefore = openDescriptors();
    {
      Spawner spawner(program);
      EXPECT_FALSE(spawner.start(milliseconds{500}));
      EXPECT_EQ(spawner.failure(), failure);
      EXPECT_EQ(spawner.error(), error);
      EXPECT_FALSE(spawner.start(milliseconds{500}));
      EXPECT_FALSE(spawner.usable());
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
  }
}

}  // namespace
}  // namespace kel::processes
