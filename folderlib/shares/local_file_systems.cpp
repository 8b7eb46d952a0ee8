/*
 * Decides once per device and remembers the answer, even a false that came from a failure. The
 * mount table is asked first; statfs runs in this process only when no share can lie on the path.
 */
#include "folderlib/shares/local_file_systems.h"

#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "folderlib/shares/mounted_shares.h"

namespace kel::folderlib::shares {

bool LocalFileSystems::holds(dev_t device, const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = known_.find(device); found != known_.end()) return found->second;
  }
  bool local = false;
  if (const auto byTable = isLocalByMountTable(device)) {
    local = *byTable;
  } else if (const auto mounts = shareMounts();
             !mounts.any() || reachesOnlyLocalFileSystems(path, mounts)) {
    struct statfs info {};
    local = ::statfs(path.c_str(), &info) == 0 && isLocalFileSystemType(info.f_type);
  } else if (auto* worker = workers_ ? workers_->get() : nullptr) {
    // A share's statfs may never return; a worker can be left waiting for it.
    local = isLocalByWorker(*worker, path, statfsLimit_).value_or(false);
  }
  std::lock_guard lock(mutex_);
  // The lock is not held while asking, so two threads may both ask; emplace keeps the first answer
  // stored.
  known_.emplace(device, local);
  return local;
}

}  // namespace kel::folderlib::shares
