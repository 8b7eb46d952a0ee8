/*
 * Checks openDirectory, openParentDirectory and createDirectories on real folder trees whose paths
 * exceed PATH_MAX. Since such a path cannot go to the kernel in one call, makeDeepFolder builds
 * the tree by descriptor, and results are compared by device and inode instead of by name.
 * Failures are tested by their exact errno value, both for the opening functions, which set errno,
 * and for createDirectories, which returns it.
 */
#include "system/long_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::system {
namespace {

using kel::testing::TempDir;

// Makes folders of 200-byte names below base until the path is longer than `length`, working
// relative to each folder since the whole path is too long for one call. Returns the path.
std::string makeDeepFolder(const std::string& base, std::size_t length) {
  const std::string segment(200, 'd');
  std::string path = base;
  int folder = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Each round adds 201 bytes, a slash and the segment. With PATH_MAX at 4096, a 20-byte base and
  // a length of 12288, the loop ends after 62 rounds at 12482 bytes.
  while (path.size() <= length) {
    EXPECT_EQ(::mkdirat(folder, segment.c_str(), 0755), 0);
    const int next = ::openat(folder, segment.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
    path += "/" + segment;
  }
  ::close(folder);
  return path;
}

// Compares the open file with the entry `name` in folder `at` by device and inode, as inode
// numbers are unique only within one file system. A failed stat on either side counts as not the
// same.
bool sameFile(int fd, int at, const std::string& name) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::fstatat(at, name.c_str(), &b, 0) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

TEST(LongPath, OpensFoldersAndParentsOfPathsOfAnyLength) {
  TempDir temp;
  const std::string base = temp.path().string();
  const std::string deep = makeDeepFolder(base, 3 * PATH_MAX);
  ASSERT_GT(deep.size(), 3u * PATH_MAX);

  // One and two trailing slashes must still open the folder itself.
  for (const std::string& path : {base, deep, deep + "/", deep + "//"}) {
    const UniqueFd folder = openDirectory(path);
    ASSERT_TRUE(folder) << path.size() << ": " << std::strerror(errno);
    struct stat info {};
    ASSERT_EQ(::fstat(folder.get(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
  }
  const UniqueFd deepFolder = openDirectory(deep);
  const UniqueFd parent = openDirectory(deep.substr(0, deep.rfind('/')));
  EXPECT_TRUE(sameFile(deepFolder.get(), parent.get(), std::string(200, 'd')));

  const auto file = openParentDirectory(deep + "/IMG.JPG");
  ASSERT_TRUE(file.fd);
  EXPECT_EQ(file.name, "IMG.JPG");
  // IMG.JPG is not created: only the folder that would hold it is opened, so the descriptor must
  // be the deepest folder, found here as an entry of its parent.
  EXPECT_TRUE(sameFile(file.fd.get(), parent.get(), std::string(200, 'd')));
}

TEST(LongPath, RelativePathsStartAtTheWorkingDirectory) {
  TempDir temp;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  const std::string deep = makeDeepFolder(".", 2 * PATH_MAX);
  const UniqueFd folder = openDirectory(deep);
  const auto bare = openParentDirectory("IMG.JPG");
  // The working directory belongs to the whole process, so it is put back before the assertions
  // that can leave the test early. The descriptors opened above stay valid across the change.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(folder);
  ASSERT_TRUE(bare.fd);
  EXPECT_EQ(bare.name, "IMG.JPG");
  const UniqueFd scratch = openDirectory(temp.path().string());
  struct stat a {
  }, b{};
  ASSERT_EQ(::fstat(bare.fd.get(), &a), 0);
  ASSERT_EQ(::fstat(scratch.get(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST(LongPath, FailuresSetErrno) {
  TempDir temp;
  const std::string deep = makeDeepFolder(temp.path().string(), 2 * PATH_MAX);
  const std::string plain = temp.path().string() + "/plain";
  std::ofstream(plain) << "a file";
  // The "x" makes one component in the middle 201 bytes long, still a legal name but one that does
  // not exist, so the failure comes before the last stretch. The last case puts the deep tail
  // below a regular file.
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {"", ENOENT},
      {deep + "/missing", ENOENT},
      {deep.substr(0, 3000) + "x" + deep.substr(3000), ENOENT},
      {plain, ENOTDIR},
      {plain + deep.substr(temp.path().string().size()), ENOTDIR},
  };
  for (const auto& c : cases) {
    // Cleared so that a value left by the case before cannot pass for this one.
    errno = 0;
    EXPECT_FALSE(openDirectory(c.path)) << c.path.size();
    EXPECT_EQ(errno, c.error) << c.path.size();
  }
  errno = 0;
  EXPECT_FALSE(openParentDirectory(deep + "/").fd);
  EXPECT_EQ(errno, EISDIR);
}

TEST(LongPath, CreatesFoldersOfAnyDepthAndTakesThoseThatExist) {
  TempDir temp;
  std::string deep = temp.path().string();
  while (deep.size() <= 2 * PATH_MAX) deep += "/" + std::string(200, 'c');
  // The first run creates the whole chain; the second finds every folder there and must succeed as
  // well.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(createDirectories(deep + "/IMG"), 0) << run;
    const UniqueFd made = openDirectory(deep + "/IMG");
    EXPECT_TRUE(made) << run;
  }

  const std::string plain = temp.path().string() + "/plain";
  std::ofstream(plain) << "a file";
  // A link to a missing target occupies its name without being a usable folder. The check after
  // the loop makes sure the target was not created through it.
  std::filesystem::create_directory_symlink(temp.path() / "missing", temp.path() / "dangling");
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {plain, ENOTDIR},
      {plain + "/sub", ENOTDIR},
      {temp.path().string() + "/dangling/sub", ENOENT},
      {"relative/sub", EINVAL},
  };
  for (const auto& c : cases) EXPECT_EQ(createDirectories(c.path), c.error) << c.path;
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing"));
}

}  // namespace
}  // namespace kel::system
