/*
 * Checks that a stream lists a real folder, hands its directory over on a move and leaves no
 * descriptor open, whether or not opening succeeded. Leaks are found by counting the entries of
 * /proc/self/fd before and after.
 */
#include "system/directory_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kel::system {
namespace {

// The number of descriptors this process has open.
std::size_t openDescriptors() {
  // The count includes ".", ".." and the descriptor of this stream itself. That surplus is the
  // same on each call, so only the difference between two counts has meaning.
  std::size_t count = 0;
  DirectoryStream stream(UniqueFd(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  while (stream && stream.next() != nullptr) ++count;
  return count;
}

TEST(DirectoryStream, ListsTheFolderAndClosesItsDescriptor) {
  kel::testing::TempDir temp;
  std::ofstream(temp.path() / "a.jpg") << "a";
  std::ofstream(temp.path() / "b.jpg") << "b";
  const std::size_t before = openDescriptors();
  {
    DirectoryStream stream(UniqueFd(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY)));
    ASSERT_TRUE(stream);
    std::vector<std::string> names;
    while (const dirent* entry = stream.next()) names.emplace_back(entry->d_name);
    // next() clears errno before each read, so 0 here means the listing ended rather than failed.
    EXPECT_EQ(errno, 0);
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.jpg", "b.jpg"}));
    DirectoryStream moved = std::move(stream);
    EXPECT_FALSE(stream);
    EXPECT_TRUE(moved);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(DirectoryStream, ADescriptorThatIsNoFolderIsClosedAndLeavesTheStreamEmpty) {
  kel::testing::TempDir temp;
  std::ofstream(temp.path() / "a.jpg") << "a";
  const std::size_t before = openDescriptors();
  errno = 0;
  DirectoryStream stream(UniqueFd(::open((temp.path() / "a.jpg").c_str(), O_RDONLY)));
  EXPECT_FALSE(stream);
  // The constructor puts errno back after closing the descriptor, so the reason from fdopendir is
  // still readable.
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_FALSE(DirectoryStream(UniqueFd()));
}

}  // namespace
}  // namespace kel::system
