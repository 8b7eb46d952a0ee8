/*
 * Feeds made-up mount tables to ShareMounts and checks which names and paths it suspects. The path
 * test lays out real folders and links in a temporary folder, but its share is only a line in the
 * table and nothing is mounted. A wrong verdict therefore shows as a failed expectation, not as a
 * hang.
 */
#include "folderlib/shares/mounted_shares.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kel::folderlib::shares {
namespace {

// Holds a kernel, a disk and a memory card mount, all settled, so a table of these lines alone
// yields no share. Other tables are built by appending lines to it.
constexpr const char* kLocalMounts =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "29 28 0:26 / /media/u/Photo\\040Card rw,relatime shared:2 master:1 - vfat /dev/sdb1 rw\n";

// The escaped case expects \040, \011 and \134 to become a blank, a tab and a backslash, and the
// raw spelling not to match. A share at the root makes any() true, yet its name is "/" and
// IMG_1.JPG stays unsuspected. The garbage line makes every name suspect.
TEST(MountedShares, TheTableNamesTheEntriesSharesAreMountedOn) {
  const struct {
    const char* name;
    std::string table;
    bool any;
    std::vector<std::string> mountedOn;  // names that may have a share mounted on them
    std::vector<std::string> notMountedOn;
  } cases[] = {
      {"local only", kLocalMounts, false, {}, {"proc", "Photo Card", "IMG_1.JPG"}},
      {"empty table", "", false, {}, {"IMG_1.JPG"}},
      {"share among local ones",
       std::string(kLocalMounts) +
           "47 28 0:41 / /home/u/Pictures/nas rw shared:5 - fuse.sshfs host:/p rw\n",
       true,
       {"nas"},
       {"Pictures", "u", "IMG_1.JPG", "Photo Card"}},
      {"escaped blanks, tabs and backslashes",
       "47 28 0:41 / /mnt/my\\040share\\011x\\134y rw - nfs4 host:/p rw\n",
       true,
       {"my share\tx\\y"},
       {"my\\040share\\011x\\134y", "my share"}},
      {"a share at the root", "1 0 0:2 / / rw - nfs host:/ rw\n", true, {}, {"IMG_1.JPG"}},
      {"a line that is not understood",
       std::string(kLocalMounts) + "garbage\n",
       true,
       {"IMG_1.JPG", "anything"},
       {}},
  };
  for (const auto& c : cases) {
    const ShareMounts mounts = ShareMounts::fromTable(c.table);
    EXPECT_EQ(mounts.any(), c.any) << c.name;
    for (const auto& name : c.mountedOn) EXPECT_TRUE(mounts.mayBeMountedOn(name)) << c.name;
    for (const auto& name : c.notMountedOn) EXPECT_FALSE(mounts.mayBeMountedOn(name)) << c.name;
  }
  const ShareMounts unknown = ShareMounts::unknown();
  EXPECT_TRUE(unknown.any());
  EXPECT_TRUE(unknown.mayBeMountedOn("IMG_1.JPG"));
}

// A path is reached over local file systems only when no share is mounted on it or on a folder on
// the way, following links; the table alone tells where shares are mounted.
TEST(MountedShares, APathIsLocalUnlessAShareLiesOnTheWayToIt) {
  const testing::TempDir dir;
  // Mount points are compared as plain text against resolved paths, so the folder written into the
  // table must be free of links itself.
  const auto root = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(root / "local/deeper");
  std::filesystem::create_directories(root / "share/inside");
  std::filesystem::create_directory_symlink(root / "share", root / "absolute-link");
  std::filesystem::create_directory_symlink("share/inside", root / "relative-link");
  std::filesystem::create_directory_symlink("local", root / "local-link");
  // This link names itself; the walk gives up at the 41st link and returns true.
  std::filesystem::create_directory_symlink("loop", root / "loop");
  const auto mounts =
      ShareMounts::fromTable(std::string(kLocalMounts) + "47 28 0:41 / " +
                             (root / "share").string() + " rw - fuse.sshfs host:/p rw\n");
  // "local/./deeper/../../share" goes to local, to deeper, back twice to the root folder and then
  // to share, where the table stops it. "missing/below" is true because lstat fails at missing.
  const std::pair<std::filesystem::path, bool> cases[] = {
      {root / "local/deeper/IMG_1.JPG", true},
      {root / "local-link/deeper", true},
      {root / "missing/below", true},
      {root / "loop/x", true},
      {root / "share", false},
      {root / "share/inside/IMG_1.JPG", false},
      {root / "absolute-link/inside", false},
      {root / "relative-link", false},
      {root / "local/../share/inside", false},
      {root / "local/./deeper/../../share", false},
  };
  for (const auto& [path, local] : cases) {
    EXPECT_EQ(reachesOnlyLocalFileSystems(path.native(), mounts), local) << path;
  }
  // The same local folder gets three verdicts from three tables: false when unknown, false with a
  // share at the root, true with local mounts only.
  EXPECT_FALSE(reachesOnlyLocalFileSystems((root / "local").native(), ShareMounts::unknown()));
  EXPECT_FALSE(reachesOnlyLocalFileSystems(
      (root / "local").native(), ShareMounts::fromTable("1 0 0:2 / / rw - nfs host:/ rw\n")));
  EXPECT_TRUE(
      reachesOnlyLocalFileSystems((root / "local").native(), ShareMounts::fromTable(kLocalMounts)));
}

}  // namespace
}  // namespace kel::folderlib::shares
