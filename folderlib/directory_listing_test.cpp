#include "folderlib/directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "folderlib/test_support/folder_fixture.h"
#include "system/unique_fd.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;

std::vector<std::string> namesOf(const std::vector<files::FileEntry>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.name);
  return names;
}

// The careful status call goes only to the entries that may lead off the folder's file system;
// every other regular file is read directly, and the listing is the same either way.
TEST(DirectoryListing, CarefulStatusOnlyWhereAnEntryMayLeaveTheFolder) {
  FolderFixture fixture;
  fixture.write("a.jpg", "abc");
  fixture.write("b.jpg", "abcdef");
  fixture.write("notes.txt");
  fixture.write("sub/x.jpg");
  fixture.link("a.jpg", "linked.jpg");
  fixture.link("sub", "linked-folder");
  fixture.link("gone.jpg", "dangling.jpg");
  const system::UniqueFd fd(::open(fixture.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  DirectoryListing plain;
  ASSERT_EQ(listDirectory(fd.get(), plain), 0);
  EXPECT_EQ(namesOf(plain.files), (std::vector<std::string>{"a.jpg", "b.jpg", "linked.jpg"}));
  EXPECT_EQ(plain.subdirectories, (std::vector<std::string>{"linked-folder", "sub"}));
  EXPECT_TRUE(plain.unreadable.empty());  // a link that leads nowhere hides nothing

  const struct {
    const char* name;
    NameFilter mayBeMountPoint;
    std::set<std::string> careful;
  } cases[] = {
      {"no mount point named",
       [](std::string_view) { return false; },
       {"linked.jpg", "linked-folder", "dangling.jpg"}},
      {"one file named",
       [](std::string_view name) { return name == "b.jpg"; },
       {"b.jpg", "linked.jpg", "linked-folder", "dangling.jpg"}},
      {"mount points unknown",
       {},
       {"a.jpg", "b.jpg", "linked.jpg", "linked-folder", "dangling.jpg"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> asked;
    ListingOptions options;
    options.mayBeMountPoint = c.mayBeMountPoint;
    options.statEntry = [&](int dirFd, const char* name, struct stat& info, std::int64_t&) {
      asked.insert(name);
      return ::fstatat(dirFd, name, &info, 0) == 0 ? 0 : errno;
    };
    DirectoryListing listing;
    ASSERT_EQ(listDirectory(fd.get(), listing, options), 0) << c.name;
    EXPECT_EQ(asked, c.careful) << c.name;
    EXPECT_EQ(listing.subdirectories, plain.subdirectories) << c.name;
    ASSERT_EQ(namesOf(listing.files), namesOf(plain.files)) << c.name;
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
      EXPECT_EQ(listing.files[i].info.size, plain.files[i].info.size) << c.name;
      EXPECT_EQ(listing.files[i].info.inode, plain.files[i].info.inode) << c.name;
    }
  }
}

// What the careful call says is what the listing holds: an entry it fails on is left out and
// named as unreadable with its error (a folder when its name is no file's of a known kind),
// unless it is gone; the status it gives is the one kept.
TEST(DirectoryListing, TheCarefulCallDecidesForTheEntriesItIsAskedAbout) {
  FolderFixture fixture;
  fixture.write("a.jpg", "abc");
  fixture.write("stalled.jpg", "abc");
  fixture.write("sub/x.jpg");
  fixture.link("a.jpg", "linked.jpg");
  fixture.link("a.jpg", "broken.mov");
  fixture.link("sub", "album");
  fixture.link("a.jpg", "vanished.jpg");
  fixture.link("a.jpg", "looping.jpg");
  const system::UniqueFd fd(::open(fixture.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ListingOptions options;
  options.mayBeMountPoint = [](std::string_view name) { return name == "stalled.jpg"; };
  options.statEntry = [](int dirFd, const char* name, struct stat& info, std::int64_t&) {
    const std::string_view entry = name;
    if (entry == "stalled.jpg") return ETIMEDOUT;
    if (entry == "broken.mov") return EIO;
    if (entry == "album") return EACCES;
    if (entry == "vanished.jpg") return ENOENT;
    if (entry == "looping.jpg") return ELOOP;
    if (::fstatat(dirFd, name, &info, 0) != 0) return errno;
    info.st_size = 77;
    return 0;
  };
  DirectoryListing listing;
  ASSERT_EQ(listDirectory(fd.get(), listing, options), 0);
  ASSERT_EQ(namesOf(listing.files), (std::vector<std::string>{"a.jpg", "linked.jpg"}));
  EXPECT_EQ(listing.files[0].info.size, 3);
  EXPECT_EQ(listing.files[1].info.size, 77);
  EXPECT_EQ(listing.subdirectories, std::vector<std::string>{"sub"});
  std::vector<std::tuple<std::string, int, bool>> unreadable;
  for (const auto& entry : listing.unreadable) {
    unreadable.emplace_back(entry.name, entry.error, entry.folder);
  }
  EXPECT_EQ(
      unreadable,
      (std::vector<std::tuple<std::string, int, bool>>{
          {"album", EACCES, true}, {"broken.mov", EIO, false}, {"stalled.jpg", ETIMEDOUT, false}}));
}

}  // namespace
}  // namespace kel::folderlib
