/*
 * Checks the name lookup, the number lookup and the mount table parser against fixed inputs, then
 * runs the whole path once on the real table of the test process. The fixed cases need no
 * particular mounts on the machine; the last step relies on /proc being mounted.
 */
#include "folderlib/shares/file_systems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kel::folderlib::shares {
namespace {

TEST(FileSystems, OnlyLocalAndKernelFileSystemsAreSettled) {
  for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "vfat", "exfat", "proc",
                           "sysfs", "cgroup2", "devpts"}) {
    EXPECT_TRUE(isSettledFileSystemName(type)) << type;
  }
  // FUSE types are listed with and without a subtype, and "ext" is a mere prefix of known names,
  // so a prefix match would fail here.
  for (const char* type : {"fuse", "fuse.sshfs", "fuse.gvfsd-fuse", "fuseblk", "nfs", "nfs4",
                           "cifs", "smb3", "9p", "ceph", "autofs", "virtiofs", "", "ext"}) {
    EXPECT_FALSE(isSettledFileSystemName(type)) << type;
  }
}

TEST(FileSystems, FindsADevicesTypeInTheMountTable) {
  // Optional fields vary in number; a mount point may hold " - " escaped as \040-\040.
  const std::string table =
      "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
      "25 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "26 25 8:2 /srv /mnt/bind\\040-\\040here rw - ext4 /dev/sda2 rw\n"
      "90 25 0:52 / /home/alice/Pictures/nas rw,nosuid master:3 shared:7 - fuse.sshfs nas: rw\n"
      "91 25 0:53 / /mnt/photos rw - nfs4 server:/photos rw,vers=4.2\n"
      "garbage without fields\n"
      "92 25 259:70000 / /mnt/big rw - xfs /dev/nvme0n1p9 rw";
  // 8:2 stands on two lines, the second a bind mount with an escaped dash. 259:70000 has a minor
  // number above 255 and sits on a last line without a newline. 8:3 is absent, and 2:8 would be
  // found only if major and minor were swapped.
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

TEST(FileSystems, ThisProcessesTableTellsItsOwnFileSystems) {
  struct stat proc {};
  ASSERT_EQ(::stat("/proc/self", &proc), 0);
  // proc is listed, so the answer is a definite false rather than nullopt: settled, but not local.
  EXPECT_EQ(isLocalByMountTable(proc.st_dev), std::optional<bool>(false));
  // The largest 12-bit major and 20-bit minor serve as a device that no line is expected to name.
  EXPECT_EQ(isLocalByMountTable(makedev(4095, 1048575)), std::nullopt);
}

// A number has no settled state of its own, so proc's gives false just as nfs's does.
TEST(FileSystems, KnowsLocalTypesAndDistrustsTheRest) {
  const std::pair<long, bool> cases[] = {
      {0xEF53, true},       // ext4
      {0x58465342, true},   // xfs
      {0x9123683E, true},   // btrfs
      {0x01021994, true},   // tmpfs
      {0x794C7630, true},   // overlay
      {0x4D44, true},       // vfat
      {0x65735546, false},  // fuse: sshfs, rclone, cloud drives, ntfs-3g
      {0x6969, false},      // nfs
      {0xFF534D42, false},  // cifs
      {0xFE534D42, false},  // smb2
      {0x01021997, false},  // 9p
      {0x00C36400, false},  // ceph
      {0x5346414F, false},  // afs
      {0x9FA0, false},      // proc
      {0, false},           // unknown
      // btrfs as a signed 32-bit f_type gives it
      {static_cast<long>(static_cast<std::int32_t>(0x9123683E)), true},
  };
  for (const auto& [type, local] : cases) {
    EXPECT_EQ(isLocalFileSystemType(type), local) << std::hex << type;
  }
}

}  // namespace
}  // namespace kel::folderlib::shares
