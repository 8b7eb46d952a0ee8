// Which files this process may read itself: those on file systems whose reads cannot stall for
// good.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "folderlib/shares/file_systems.h"
#include "folderlib/shares/share_worker.h"

namespace kel::folderlib::shares {

// Tells, per device, whether the file system holding a file is local, asking once per device:
// the mount table, which never calls into a file system; for a device the table does not list,
// statfs, made here when the file is reached over local file systems only, else by a worker of
// `workers` (which answers fileSystemCalls), given up after `statfsLimit`. A file on a
// share with no worker to ask counts as not local. Safe to call from several threads.
class LocalFileSystems {
 public:
  explicit LocalFileSystems(std::chrono::milliseconds statfsLimit = std::chrono::seconds(10),
                            std::shared_ptr<ShareWorkerOnDemand> workers = nullptr)
      : statfsLimit_(statfsLimit), workers_(std::move(workers)) {}

  // Whether `path`, a file on `device` (its st_dev), lies on a local file system; false when
  // that cannot be told.
  bool holds(dev_t device, const std::string& path);

 private:
  std::chrono::milliseconds statfsLimit_;
  std::shared_ptr<ShareWorkerOnDemand> workers_;
  std::mutex mutex_;
  std::unordered_map<dev_t, bool> known_;
};

}  // namespace kel::folderlib::shares
