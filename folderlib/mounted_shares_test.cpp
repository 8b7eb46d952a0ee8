/*
 * Checks the type lists and both mount table parsers, mainly on tables written out here, so the
 * results don't depend on the machine's mounts. One test reads the real table of the running
 * process instead. The tables mix well-formed lines with escapes, varying optional fields and
 * garbage, since the two parsers answer garbage differently.
 */
#include "folderlib/mounted_shares.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

namespace kel::folderlib {
namespace {

TEST(MountedShares, OnlyLocalAndKernelFileSystemsAreSettled) {
  for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "vfat", "exfat", "proc",
                           "sysfs", "cgroup2", "devpts"}) {
    EXPECT_TRUE(isSettledFileSystemName(type)) << type;
  }
  // The empty name and "ext" are here because a type must match a list entry whole; a prefix of
  // "ext4" is not enough.
  for (const char* type : {"fuse", "fuse.sshfs", "fuse.gvfsd-fuse", "fuseblk", "nfs", "nfs4",
                           "cifs", "smb3", "9p", "ceph", "autofs", "virtiofs", "", "ext"}) {
    EXPECT_FALSE(isSettledFileSystemName(type)) << type;
  }
}

TEST(MountedShares, FindsADevicesTypeInTheMountTable) {
  // Optional fields vary in number; a mount point may hold " - " escaped as \040-\040.
  const std::string table =
      "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
      "25 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "26 25 8:2 /srv /mnt/bind\\040-\\040here rw - ext4 /dev/sda2 rw\n"
      "90 25 0:52 / /home/alice/Pictures/nas rw,nosuid master:3 shared:7 - fuse.sshfs nas: rw\n"
      "91 25 0:53 / /mnt/photos rw - nfs4 server:/photos rw,vers=4.2\n"
      "garbage without fields\n"
      "92 25 259:70000 / /mnt/big rw - xfs /dev/nvme0n1p9 rw";
  // 8:2 is listed twice with one type, and 2:8 would match only if major and minor were swapped.
  // 259:70000 stands after the garbage line and has no newline behind it, so finding it shows that
  // the search survives both.
  const struct {
    dev_t device;
    std::optional<std::string> type;
  } cases[] = {
      {makedev(0, 21), "proc"},      {makedev(8, 2), "ext4"},      {makedev(0, 52), "fuse.sshfs"},
      {makedev(0, 53), "nfs4"},      {makedev(259, 70000), "xfs"}, {makedev(8, 3), std::nullopt},
      {makedev(2, 8), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileSystemTypeIn(table, c.device), c.type)
        << major(c.device) << ":" << minor(c.device);
  }
  EXPECT_EQ(fileSystemTypeIn("", makedev(8, 2)), std::nullopt);
}

TEST(MountedShares, ThisProcessesTableTellsItsOwnFileSystems) {
  struct stat proc {};
  ASSERT_EQ(::stat("/proc/self", &proc), 0);
  // proc is in the table but not among the local types, so the answer is a definite false.
  EXPECT_EQ(isLocalByMountTable(proc.st_dev), std::optional<bool>(false));
  // These are the largest 12-bit major and 20-bit minor numbers, a pair no mounted file system is
  // expected to have.
  EXPECT_EQ(isLocalByMountTable(makedev(4095, 1048575)), std::nullopt);
}

// Every type here is settled, so this table alone yields no share; other cases append a line to
// it.
constexpr const char* kLocalMounts =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "29 28 0:26 / /media/u/Photo\\040Card rw,relatime shared:2 master:1 - vfat /dev/sdb1 rw\n";

TEST(MountedShares, TheTableNamesTheEntriesSharesAreMountedOn) {
  // `any` is checked apart from the names because a share at the root sets it without matching any
  // file name. In the escape case \011 is 1 * 8 + 1 = 9, a tab, and \134 is 64 + 24 + 4 = 92, a
  // backslash; neither the raw spelling nor the beginning "my share" may match.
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
  // With no table at all, every name has to count as a possible mount point.
  const ShareMounts unknown = ShareMounts::unknown();
  EXPECT_TRUE(unknown.any());
  EXPECT_TRUE(unknown.mayBeMountedOn("IMG_1.JPG"));
}

}  // namespace
}  // namespace kel::folderlib
