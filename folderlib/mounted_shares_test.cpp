#include "folderlib/mounted_shares.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::folderlib {
namespace {

TEST(MountedShares, OnlyLocalAndKernelFileSystemsAreSettled) {
  for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "vfat", "exfat", "proc",
                           "sysfs", "cgroup2", "devpts"}) {
    EXPECT_TRUE(isSettledFileSystemName(type)) << type;
  }
  for (const char* type : {"fuse", "fuse.sshfs", "fuse.gvfsd-fuse", "fuseblk", "nfs", "nfs4",
                           "cifs", "smb3", "9p", "ceph", "autofs", "virtiofs", "", "ext"}) {
    EXPECT_FALSE(isSettledFileSystemName(type)) << type;
  }
}

constexpr const char* kLocalMounts =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "29 28 0:26 / /media/u/Photo\\040Card rw,relatime shared:2 master:1 - vfat /dev/sdb1 rw\n";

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
      {"a line that is not understood", std::string(kLocalMounts) + "garbage\n", true,
       {"IMG_1.JPG", "anything"}, {}},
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

}  // namespace
}  // namespace kel::folderlib
