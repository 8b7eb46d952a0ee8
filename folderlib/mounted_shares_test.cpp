#include "folderlib/mounted_shares.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kel::folderlib
