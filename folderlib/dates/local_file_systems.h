// Which files this process may read itself: those on file systems whose reads cannot stall for
// good.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "folderlib/dates/quick_date_source.h"

namespace kel::folderlib {

// True for the types (statfs f_type) of file systems on local disks or in memory: ext2/3/4,
// XFS, Btrfs, F2FS, ZFS, tmpfs, overlay and the like. False for FUSE, NFS, SMB, 9p, Ceph and every
// other network or unknown type, whose reads may wait forever on a server or a daemon; a thread
// stuck in such a read keeps its process from ending, so only reader processes read there.
bool isLocalFileSystemType(long type);

// Tells, per device, whether the file system holding a file is local, asking once per device:
// the mount table, which never calls into a file system; for a device the table does not list,
// statfs, made in a child process given up after `statfsLimit` when a share may be mounted.
// Safe to call from several threads.
class LocalFileSystems {
 public:
  explicit LocalFileSystems(std::chrono::milliseconds statfsLimit = std::chrono::seconds(10))
      : statfsLimit_(statfsLimit) {}

  // Whether `path`, a file on `device` (its st_dev), lies on a local file system; false when
  // that cannot be told.
  bool holds(dev_t device, const std::string& path);

 private:
  std::chrono::milliseconds statfsLimit_;
  std::mutex mutex_;
  std::unordered_map<dev_t, bool> known_;
};

// `quick` for files on local file systems; elsewhere unanswered without reading, which leaves
// the file to the reader processes. Safe to call from several threads when `quick` is.
QuickDateFunction onLocalFileSystemsOnly(QuickDateFunction quick,
                                         std::shared_ptr<LocalFileSystems> local);

}  // namespace kel::folderlib
