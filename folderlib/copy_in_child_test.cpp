/*
 * Exercises copyInChild from the caller's side, through real files and a pipe: a copy of several
 * blocks, a source that goes silent, and failing reads and writes. The descriptors are held by
 * UniqueFd for the length of each test, and the outcome is judged by the returned errno value, the
 * bytes given to the callback and, for the full copy, the target's content.
 */
#include "folderlib/copy_in_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "folderlib/test_support/folder_fixture.h"
#include "system/unique_fd.h"

namespace kel::folderlib {
namespace {

using namespace std::chrono_literals;
using testing::FolderFixture;

// The mode 0600 matters only with O_CREAT; other opens ignore it.
system::UniqueFd openFile(const std::filesystem::path& path, int flags) {
  return system::UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
}

TEST(CopyInChild, CopiesEveryByteAndReportsThem) {
  FolderFixture fixture;
  std::string content;
  // Counting up ("0,1,2,...") keeps the content from repeating, so a lost, doubled or swapped
  // block would show in the comparison.
  for (int i = 0; content.size() < (3u << 20) + 17; ++i) content += std::to_string(i) + ",";
  const auto source = fixture.write("source.bin", content);
  const auto from = openFile(source, O_RDONLY);
  const auto to = openFile(fixture.scratch() / "copy.bin", O_WRONLY | O_CREAT);
  off_t reported = 0;
  int reports = 0;
  EXPECT_EQ(copyInChild(from.get(), to.get(), 10s,
                        [&](off_t bytes) {
                          reported += bytes;
                          ++reports;
                        }),
            0);
  EXPECT_EQ(testing::readFileBytes(fixture.scratch() / "copy.bin"), content);
  EXPECT_EQ(reported, static_cast<off_t>(content.size()));
  EXPECT_GT(reports, 1) << "a share's progress is reported block by block";
}

// A source that never delivers (here a pipe whose writer stays silent) is given up after the
// limit; the bytes that came before it are reported.
TEST(CopyInChild, SourceThatStopsDeliveringTimesOut) {
  FolderFixture fixture;
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  // The writing end has to stay open: once every writer is closed, the read would see the end of
  // the file instead of waiting.
  const system::UniqueFd reading(pipe[0]), writing(pipe[1]);
  ASSERT_EQ(::write(writing.get(), "first", 5), 5);
  const auto to = openFile(fixture.scratch() / "copy.bin", O_WRONLY | O_CREAT);
  off_t reported = 0;
  EXPECT_EQ(copyInChild(reading.get(), to.get(), 200ms, [&](off_t bytes) { reported += bytes; }),
            ETIMEDOUT);
  EXPECT_EQ(reported, 5);
}

TEST(CopyInChild, ReadAndWriteErrorsComeBackAsErrno) {
  FolderFixture fixture;
  const auto folder = openFile(fixture.root(), O_RDONLY | O_DIRECTORY);
  // The source must not be empty, or no write would be tried and the read-only target would raise
  // no error.
  const auto source = fixture.write("source.bin", "data");
  const auto from = openFile(source, O_RDONLY);
  const auto readOnly = openFile(source, O_RDONLY);
  const auto to = openFile(fixture.scratch() / "copy.bin", O_WRONLY | O_CREAT);
  EXPECT_EQ(copyInChild(folder.get(), to.get(), 10s, [](off_t) {}), EISDIR);
  EXPECT_EQ(copyInChild(from.get(), readOnly.get(), 10s, [](off_t) {}), EBADF);
}

}  // namespace
}  // namespace kel::folderlib
