/*
 * Sorts file systems into local ones, the kernel's own and unlisted ones, by mount table name or
 * statfs number, from one constant table. A device is judged by reading the mount table text,
 * finding the line with its number and looking up the type named there, so no call goes to the
 * file system in question. nullopt means that the table gave no answer and is kept apart from
 * false, so that a caller can ask in another way.
 */
#include "folderlib/shares/file_systems.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "system/file_io.h"
#include "system/unique_fd.h"

namespace kel::folderlib::shares {
namespace {

// Both kinds count as settled, but only local passes the isLocal functions: proc is settled and
// not local.
enum class Kind { local, kernel };

struct FileSystem {
  std::string_view name;  // in the mount table
  std::uint32_t magic;    // statfs f_type, 0 when never asked by number
  Kind kind;
};

// Magic numbers from linux/magic.h and the file systems' own sources. Every name not here (FUSE,
// network, automount, unknown) may stall.
constexpr std::array<FileSystem, 47> kFileSystems = {{
    {"ext2", 0xEF53, Kind::local},
    {"ext3", 0xEF53, Kind::local},
    {"ext4", 0xEF53, Kind::local},
    {"xfs", 0x58465342, Kind::local},
    {"btrfs", 0x9123683E, Kind::local},
    {"f2fs", 0xF2F52010, Kind::local},
    {"zfs", 0x2FC12FC1, Kind::local},
    {"bcachefs", 0xCA451A4E, Kind::local},
    {"jfs", 0x3153464A, Kind::local},
    {"reiserfs", 0x52654973, Kind::local},
    {"nilfs2", 0x3434, Kind::local},
    {"tmpfs", 0x01021994, Kind::local},
    {"ramfs", 0x858458F6, Kind::local},
    {"overlay", 0x794C7630, Kind::local},
    {"erofs", 0xE0F5E1E2, Kind::local},
    {"squashfs", 0x73717368, Kind::local},
    {"iso9660", 0x9660, Kind::local},
    {"udf", 0x15013346, Kind::local},
    {"vfat", 0x4D44, Kind::local},  // memory cards
    {"msdos", 0x4D44, Kind::local},
    {"exfat", 0x2011BAB0, Kind::local},
    {"ntfs3", 0x7366746E, Kind::local},
    {"ntfs", 0x5346544E, Kind::local},  // the older kernel driver
    {"hfsplus", 0x482B, Kind::local},
    {"hfs", 0x4244, Kind::local},
    {"ecryptfs", 0xF15F, Kind::local},  // layered on a local file system
    {"rootfs", 0, Kind::local},
    // The kernel's own, never a place for photos.
    {"proc", 0, Kind::kernel},
    {"sysfs", 0, Kind::kernel},
    {"devtmpfs", 0, Kind::kernel},
    {"devpts", 0, Kind::kernel},
    {"cgroup", 0, Kind::kernel},
    {"cgroup2", 0, Kind::kernel},
    {"mqueue", 0, Kind::kernel},
    {"debugfs", 0, Kind::kernel},
    {"tracefs", 0, Kind::kernel},
    {"securityfs", 0, Kind::kernel},
    {"pstore", 0, Kind::kernel},
    {"bpf", 0, Kind::kernel},
    {"configfs", 0, Kind::kernel},
    {"hugetlbfs", 0, Kind::kernel},
    {"fusectl", 0, Kind::kernel},
    {"binfmt_misc", 0, Kind::kernel},
    {"efivarfs", 0, Kind::kernel},
    {"rpc_pipefs", 0, Kind::kernel},
    {"nsfs", 0, Kind::kernel},
    {"selinuxfs", 0, Kind::kernel},
}};

// The match is exact, so "ext" or "fuse.sshfs" finds nothing. The pointer leads into the constant
// table and stays valid for the whole run.
const FileSystem* named(std::string_view type) {
  const auto found = std::find_if(kFileSystems.begin(), kFileSystems.end(),
                                  [type](const FileSystem& f) { return f.name == type; });
  return found == kFileSystems.end() ? nullptr : &*found;
}

}  // namespace

bool isLocalFileSystemName(std::string_view type) {
  const auto* known = named(type);
  return known != nullptr && known->kind == Kind::local;
}

bool isSettledFileSystemName(std::string_view type) { return named(type) != nullptr; }

bool isLocalFileSystemType(long type) {
  // A signed 32-bit f_type reaches a 64-bit long sign-extended: btrfs's 0x9123683E becomes
  // 0xFFFFFFFF9123683E. Cutting to 32 bits makes both forms match the table.
  const auto magic = static_cast<std::uint32_t>(type);
  // Zero is refused first because rootfs is local with a magic of 0 and would match it.
  return magic != 0 && std::any_of(kFileSystems.begin(), kFileSystems.end(), [&](const auto& f) {
           return f.kind == Kind::local && f.magic == magic;
         });
}

std::optional<std::string> fileSystemTypeIn(std::string_view mountTable, dev_t device) {
  while (!mountTable.empty()) {
    const auto newline = mountTable.find('\n');
    const std::string_view line = mountTable.substr(0, newline);
    // The line is taken off before it is parsed, so each continue below moves on to the next one
    // and the loop ends.
    mountTable.remove_prefix(newline == std::string_view::npos ? mountTable.size() : newline + 1);
    // "<id> <parent id> <major>:<minor> <root> <mount point> ... - <type> <source> <options>"
    const auto third = line.find(' ', line.find(' ') + 1);
    // Blanks inside a mount point are written as \040, so the first " - " is the real separator.
    const auto separator = line.find(" - ");
    // In a line without blanks the inner find gives npos, npos + 1 wraps to 0, and the outer find
    // fails too, leaving third at npos.
    if (third == std::string_view::npos || separator == std::string_view::npos) continue;
    // In "25 1 8:2 / / rw" third is 4, so parsing starts at the 8, stops at the colon, then reads
    // 2 and stops at the blank. Both stops are compared with end before they are dereferenced.
    const char* start = line.data() + third + 1;
    const char* end = line.data() + line.size();
    unsigned major = 0, minor = 0;
    const auto [colon, majorError] = std::from_chars(start, end, major);
    if (majorError != std::errc{} || colon == end || *colon != ':') continue;
    const auto [last, minorError] = std::from_chars(colon + 1, end, minor);
    if (minorError != std::errc{} || last == end || *last != ' ') continue;
    // The first line with the device decides; bind mounts repeat the number with the same type.
    if (makedev(major, minor) != device) continue;
    const auto typeStart = separator + 3;
    const auto typeEnd = line.find(' ', typeStart);
    return std::string(line.substr(typeStart, typeEnd == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : typeEnd - typeStart));
  }
  return std::nullopt;
}

std::optional<std::string> mountTableText() {
  const system::UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table) return std::nullopt;
  std::string text;
  char buffer[16 << 10];
  for (;;) {
    const ssize_t got = system::readSome(table.get(), buffer, sizeof buffer);
    // A partly read table is dropped, since a mount missing from it would go unnoticed.
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<bool> isLocalByMountTable(dev_t device) {
  const auto table = mountTableText();
  if (!table) return std::nullopt;
  const auto type = fileSystemTypeIn(*table, device);
  if (!type) return std::nullopt;
  return isLocalFileSystemName(*type);
}

}  // namespace kel::folderlib::shares
