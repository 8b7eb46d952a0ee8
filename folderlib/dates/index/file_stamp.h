// What identifies one version of a file for the metadata index: a file whose stamp changed may
// hold other metadata and is read again.
#pragma once

#include <cstdint>

#include "folderlib/files/file_status.h"

namespace kel::folderlib::index {

struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file that `status` describes (from stat, after following links).
inline FileStamp fileStampOf(const files::FileStatus& status) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  return FileStamp{
      .size = status.size,
      .mtimeNs = static_cast<std::int64_t>(status.modified.tv_sec) * kNanosPerSecond +
                 status.modified.tv_nsec,
      .ctimeNs = static_cast<std::int64_t>(status.changed.tv_sec) * kNanosPerSecond +
                 status.changed.tv_nsec,
      .inode = status.inode,
  };
}

}  // namespace kel::folderlib::index
