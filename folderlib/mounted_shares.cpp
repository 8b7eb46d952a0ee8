#include "folderlib/mounted_shares.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace kel::folderlib {

bool isLocalFileSystemName(std::string_view type) {
  // Local disks and memory, as isLocalFileSystemType knows them by number.
  constexpr std::array<std::string_view, 27> kLocal = {
      "ext2",     "ext3",     "ext4",     "xfs",    "btrfs",    "f2fs",  "zfs",
      "bcachefs", "jfs",      "reiserfs", "nilfs2", "tmpfs",    "ramfs", "overlay",
      "erofs",    "squashfs", "iso9660",  "udf",    "vfat",     "msdos", "exfat",
      "ntfs3",    "ntfs",     "hfsplus",  "hfs",    "ecryptfs", "rootfs"};
  return std::find(kLocal.begin(), kLocal.end(), type) != kLocal.end();
}

bool isSettledFileSystemName(std::string_view type) {
  // The kernel's own, never a place for photos.
  constexpr std::array<std::string_view, 20> kKernel = {
      "proc",    "sysfs",       "devtmpfs",   "devpts",     "cgroup", "cgroup2",  "mqueue",
      "debugfs", "tracefs",     "securityfs", "pstore",     "bpf",    "configfs", "hugetlbfs",
      "fusectl", "binfmt_misc", "efivarfs",   "rpc_pipefs", "nsfs",   "selinuxfs"};
  return isLocalFileSystemName(type) ||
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

std::optional<std::string> fileSystemTypeIn(std::string_view mountTable, dev_t device) {
  while (!mountTable.empty()) {
    const auto newline = mountTable.find('\n');
    const std::string_view line = mountTable.substr(0, newline);
    mountTable.remove_prefix(newline == std::string_view::npos ? mountTable.size() : newline + 1);
    // "<id> <parent id> <major>:<minor> <root> <mount point> ... - <type> <source> <options>"
    const auto third = line.find(' ', line.find(' ') + 1);
    const auto separator = line.find(" - ");
    if (third == std::string_view::npos || separator == std::string_view::npos) continue;
    const char* start = line.data() + third + 1;
    const char* end = line.data() + line.size();
    unsigned major = 0, minor = 0;
    const auto [colon, majorError] = std::from_chars(start, end, major);
    if (majorError != std::errc{} || colon == end || *colon != ':') continue;
    const auto [last, minorError] = std::from_chars(colon + 1, end, minor);
    if (minorError != std::errc{} || last == end || *last != ' ') continue;
    if (makedev(major, minor) != device) continue;
    const auto typeStart = separator + 3;
    const auto typeEnd = line.find(' ', typeStart);
    return std::string(line.substr(typeStart, typeEnd == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : typeEnd - typeStart));
  }
  return std::nullopt;
}

std::optional<bool> isLocalByMountTable(dev_t device) {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) return std::nullopt;
  std::ostringstream table;
  table << file.rdbuf();
  const auto type = fileSystemTypeIn(table.str(), device);
  if (!type) return std::nullopt;
  return isLocalFileSystemName(*type);
}

}  // namespace kel::folderlib
