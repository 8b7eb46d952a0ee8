/*
 * Reads one file twice, first from the page cache and then after dropping it from there, and
 * compares how far diskBlocksReadByThisThread moves each time. The count only grows, so each check
 * takes its own starting value just before reading. The test skips itself where the kernel or the
 * file system can give no such count.
 */
#include "folderlib/dates/disk_reads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace kel::folderlib::dates {
namespace {

// Reads all of a file; the bytes read.
std::size_t readAll(int fd) {
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  for (off_t at = 0;; at += static_cast<off_t>(buffer.size())) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    // An error ends the loop like the end of the file does; callers notice it by the total falling
    // short.
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

TEST(DiskReads, CountsReadsFromTheDiskAndNotFromTheCache) {
  if (::access("/proc/self/io", R_OK) != 0) GTEST_SKIP() << "the kernel keeps no count of reads";
  kel::testing::TempDir dir;
  // The word struct is needed because a function has the same name.
  struct statfs where {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &where), 0);
  if (where.f_type == 0x01021994 || where.f_type == 0x858458F6) {
    GTEST_SKIP() << "files in memory are never read from a disk";
  }
  const std::string file = (dir.path() / "photo.jpg").string();
  const std::string bytes(1 << 20, 'x');
  {
    const system::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Pages not yet written to the disk would stay cached when the test later asks to drop them.
    ASSERT_EQ(::fsync(fd.get()), 0);
  }
  const system::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);

  // Written and synced, so cached: reading it reads no disk.
  std::uint64_t before = diskBlocksReadByThisThread();
  ASSERT_EQ(readAll(fd.get()), bytes.size());
  EXPECT_EQ(diskBlocksReadByThisThread(), before);

  // Dropped from the cache (clean pages go at once): read from the disk again.
  ASSERT_EQ(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
  before = diskBlocksReadByThisThread();
  ASSERT_EQ(readAll(fd.get()), bytes.size());
  // 1 MiB is 2048 blocks of 512 bytes; the kernel may read more than was asked for, hence no exact
  // match.
  EXPECT_GE(diskBlocksReadByThisThread(), before + bytes.size() / 512);
}

}  // namespace
}  // namespace kel::folderlib::dates
