#include "folderlib/mounted_shares.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string>

namespace kel::folderlib {

bool isSettledFileSystemName(std::string_view type) {
  // Local disks and memory, as isLocalFileSystemType knows them by number.
  constexpr std::array<std::string_view, 27> kLocal = {
      "ext2",     "ext3",     "ext4",     "xfs",    "btrfs",    "f2fs",  "zfs",
      "bcachefs", "jfs",      "reiserfs", "nilfs2", "tmpfs",    "ramfs", "overlay",
      "erofs",    "squashfs", "iso9660",  "udf",    "vfat",     "msdos", "exfat",
      "ntfs3",    "ntfs",     "hfsplus",  "hfs",    "ecryptfs", "rootfs"};
  // The kernel's own, never a place for photos.
  constexpr std::array<std::string_view, 20> kKernel = {
      "proc",    "sysfs",       "devtmpfs",   "devpts",     "cgroup", "cgroup2",  "mqueue",
      "debugfs", "tracefs",     "securityfs", "pstore",     "bpf",    "configfs", "hugetlbfs",
      "fusectl", "binfmt_misc", "efivarfs",   "rpc_pipefs", "nsfs",   "selinuxfs"};
  return std::find(kLocal.begin(), kLocal.end(), type) != kLocal.end() ||
         std::find(kKernel.begin(), kKernel.end(), type) != kKernel.end();
}

bool sharesMayBeMounted() {
  std::ifstream table("/proc/self/mountinfo");
  if (!table) return true;
  std::string line;
  while (std::getline(table, line)) {
    // "... - <type> <source> <options>": the optional fields before " - " vary in number.
    const auto separator = line.find(" - ");
    if (separator == std::string::npos) return true;
    const auto start = separator + 3;
    const auto end = line.find(' ', start);
    const std::string_view type(line.data() + start,
                                (end == std::string::npos ? line.size() : end) - start);
    if (!isSettledFileSystemName(type)) return true;
  }
  return false;
}

}  // namespace kel::folderlib
