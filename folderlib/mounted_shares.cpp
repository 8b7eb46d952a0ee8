/*
 * Reads the mount table of this process and tells from it which file systems are local, which are
 * the kernel's own, and where the rest are mounted. shareMounts and isLocalByMountTable copy
 * /proc/self/mountinfo whole into a string and pass it to a parser that works on plain text, so
 * the parsers run on any table given to them. The two parsers treat a malformed line differently:
 * ShareMounts::fromTable gives up on the table and answers unknown, while fileSystemTypeIn skips
 * the line and searches on. Nothing is cached, so each call sees the mounts of that moment.
 */
#include "folderlib/mounted_shares.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

namespace kel::folderlib {

namespace {

// A mount table field with its octal escapes ("\040" for a blank) undone.
std::string unescapedField(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit ends at 3 because \377 (255) is the largest byte. A backslash without three
    // such digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The n-th (from 0) field of a line of blank-separated fields; empty when it has fewer.
std::string_view fieldOf(std::string_view line, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) {
    start = line.find(' ', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  // On the last field find gives npos, and npos - start is still at least the rest of the line, so
  // substr runs to its end.
  return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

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

ShareMounts ShareMounts::fromTable(std::string_view table) {
  ShareMounts mounts;
  while (!table.empty()) {
    const auto end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    // Without a final newline the whole rest is dropped, which ends the loop.
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (line.empty()) continue;
    // "<id> <parent> <major:minor> <root> <mount point> <options> [optional fields] - <type>
    // <source> <options>": the optional fields before " - " vary in number.
    const auto separator = line.find(" - ");
    const std::string_view point = fieldOf(line, 4);
    // Skipping a malformed line could hide a share, so it spoils the whole table. The check must
    // also precede separator + 3, which would wrap around for npos.
    if (separator == std::string_view::npos || point.empty()) return unknown();
    const std::string_view type = fieldOf(line.substr(separator + 3), 0);
    if (isSettledFileSystemName(type)) continue;
    std::string path = unescapedField(point);
    const auto slash = path.find_last_of('/');
    // "/home/u/Pictures/nas" is kept as "nas". A share on "/" is kept as "/", which equals no
    // entry's name but still makes any() true.
    mounts.names_.push_back(
        slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1));
  }
  return mounts;
}

ShareMounts ShareMounts::unknown() {
  ShareMounts mounts;
  mounts.unknown_ = true;
  return mounts;
}

bool ShareMounts::mayBeMountedOn(std::string_view name) const {
  return unknown_ || std::find(names_.begin(), names_.end(), name) != names_.end();
}

ShareMounts shareMounts() {
  std::ifstream table("/proc/self/mountinfo");
  if (!table) return ShareMounts::unknown();
  std::ostringstream text;
  text << table.rdbuf();
  return ShareMounts::fromTable(text.str());
}

std::optional<std::string> fileSystemTypeIn(std::string_view mountTable, dev_t device) {
  while (!mountTable.empty()) {
    const auto newline = mountTable.find('\n');
    const std::string_view line = mountTable.substr(0, newline);
    mountTable.remove_prefix(newline == std::string_view::npos ? mountTable.size() : newline + 1);
    // "<id> <parent id> <major>:<minor> <root> <mount point> ... - <type> <source> <options>"
    const auto third = line.find(' ', line.find(' ') + 1);
    const auto separator = line.find(" - ");
    // In a line without blanks the inner find gives npos, npos + 1 wraps to 0, and the outer
    // search fails too, so `third` is npos as well.
    if (third == std::string_view::npos || separator == std::string_view::npos) continue;
    const char* start = line.data() + third + 1;
    const char* end = line.data() + line.size();
    unsigned major = 0, minor = 0;
    // For "8:2 /" this reads 8 and stops at the colon, then reads 2 and stops at the blank. Each
    // stop is compared with `end` before it is dereferenced.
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
  // A kernel file system such as proc is listed but not local, so it gives false, not nullopt.
  return isLocalFileSystemName(*type);
}

}  // namespace kel::folderlib
