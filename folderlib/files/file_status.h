// What the library keeps of a file's status: its identity, size and times, in 64 bytes where a
// struct stat takes 144, since a folder's files are held, sorted and grouped by the thousand.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <ctime>

namespace kel::folderlib::files {

struct FileStatus {
  std::int64_t size = 0;
  timespec modified{};  // st_mtim
  timespec changed{};   // st_ctim: the inode's last change
  std::uint64_t inode = 0;
  dev_t device = 0;
  // When the file came into being (statx's birth time), in nanoseconds since the epoch; 0 where
  // the file system records none.
  std::int64_t bornNs = 0;
};

// The kept part of `status`, as stat gives it after following links, with the birth time
// statWithBirth gives beside it.
inline FileStatus fileStatusOf(const struct stat& status, std::int64_t bornNs = 0) {
  return FileStatus{.size = static_cast<std::int64_t>(status.st_size),
                    .modified = status.st_mtim,
                    .changed = status.st_ctim,
                    .inode = static_cast<std::uint64_t>(status.st_ino),
                    .device = status.st_dev,
                    .bornNs = bornNs};
}

}  // namespace kel::folderlib::files
