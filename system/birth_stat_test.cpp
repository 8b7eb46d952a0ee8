#include "system/birth_stat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "system/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace kel::system {
namespace {

// Every field the library reads is the one fstatat gives, for a file, a folder, a link followed
// and an open descriptor; the birth time, where the file system records one, is no later than
// the file's change time and no earlier than the test's start.
TEST(BirthStat, GivesWhatFstatatGivesAndTheBirthTime) {
  const auto start = std::chrono::system_clock::now() - std::chrono::seconds(1);
  kel::testing::TempDir temp;
  std::ofstream(temp.path() / "a.jpg") << "abc";
  std::filesystem::create_directory(temp.path() / "folder");
  std::filesystem::create_symlink("a.jpg", temp.path() / "link.jpg");
  const UniqueFd dir(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  const struct {
    int dirFd;
    const char* path;
    int flags;
  } cases[] = {{dir.get(), "a.jpg", 0},
               {dir.get(), "folder", 0},
               {dir.get(), "link.jpg", 0},
               {dir.get(), "link.jpg", AT_SYMLINK_NOFOLLOW},
               {dir.get(), "", AT_EMPTY_PATH}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.flags));
    struct stat expected {};
    ASSERT_EQ(::fstatat(c.dirFd, c.path, &expected, c.flags), 0);
    struct stat got {};
    std::int64_t bornNs = -1;
    ASSERT_EQ(statWithBirth(c.dirFd, c.path, c.flags, got, bornNs), 0);
    EXPECT_EQ(got.st_dev, expected.st_dev);
    EXPECT_EQ(got.st_ino, expected.st_ino);
    EXPECT_EQ(got.st_mode, expected.st_mode);
    EXPECT_EQ(got.st_nlink, expected.st_nlink);
    EXPECT_EQ(got.st_size, expected.st_size);
    EXPECT_EQ(got.st_mtim.tv_sec, expected.st_mtim.tv_sec);
    EXPECT_EQ(got.st_mtim.tv_nsec, expected.st_mtim.tv_nsec);
    EXPECT_EQ(got.st_ctim.tv_sec, expected.st_ctim.tv_sec);
    EXPECT_EQ(got.st_ctim.tv_nsec, expected.st_ctim.tv_nsec);
    if (bornNs != 0) {
      const std::int64_t changedNs =
          static_cast<std::int64_t>(expected.st_ctim.tv_sec) * 1'000'000'000 +
          expected.st_ctim.tv_nsec;
      EXPECT_LE(bornNs, changedNs);
      EXPECT_GE(
          bornNs,
          std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
    }
  }
  struct stat info {};
  std::int64_t bornNs = -1;
  EXPECT_EQ(statWithBirth(dir.get(), "missing.jpg", 0, info, bornNs), ENOENT);
  EXPECT_EQ(bornNs, 0);
}

}  // namespace
}  // namespace kel::system
