#include "folderlib/dates/local_file_systems.h"

#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "folderlib/child_call.h"
#include "folderlib/mounted_shares.h"

namespace kel::folderlib {

bool isLocalFileSystemType(long type) {
  // Magic numbers from linux/magic.h and the file systems' own sources.
  constexpr std::array<std::uint32_t, 23> kLocal = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0xCA451A4E,  // bcachefs
      0x3153464A,  // jfs
      0x52654973,  // reiserfs
      0x3434,      // nilfs2
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0x794C7630,  // overlay
      0xE0F5E1E2,  // erofs
      0x73717368,  // squashfs
      0x9660,      // iso9660
      0x15013346,  // udf
      0x4D44,      // vfat, msdos (memory cards)
      0x2011BAB0,  // exfat (memory cards)
      0x7366746E,  // ntfs3
      0x5346544E,  // ntfs, the older kernel driver
      0x482B,      // hfsplus
      0x4244,      // hfs
      0xF15F,      // ecryptfs, layered on a local file system
  };
  return std::find(kLocal.begin(), kLocal.end(), static_cast<std::uint32_t>(type)) != kLocal.end();
}

bool LocalFileSystems::holds(dev_t device, const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = known_.find(device); found != known_.end()) return found->second;
  }
  bool local = false;
  if (const auto byTable = isLocalByMountTable(device)) {
    local = *byTable;
  } else if (!shareMounts().any()) {
    struct statfs info {};
    local = ::statfs(path.c_str(), &info) == 0 && isLocalFileSystemType(info.f_type);
  } else {
    // A share's statfs may never return; a child can be left waiting for it.
    const auto answer = callInChild(
        [&path] {
          struct statfs info {};
          return ChildReply{
              ::statfs(path.c_str(), &info) == 0 && isLocalFileSystemType(info.f_type) ? "y" : "n"};
        },
        statfsLimit_);
    local = answer.error == 0 && answer.bytes == "y";
  }
  std::lock_guard lock(mutex_);
  known_.emplace(device, local);
  return local;
}

QuickDateFunction onLocalFileSystemsOnly(QuickDateFunction quick,
                                         std::shared_ptr<LocalFileSystems> local) {
  return [local, quick = std::move(quick)](const FileToDate& file) {
    if (!local->holds(file.info.device, file.path)) return DateAnswer<CaptureTime>::undetermined();
    return quick(file);
  };
}

}  // namespace kel::folderlib
