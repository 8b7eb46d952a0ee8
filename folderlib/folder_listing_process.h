// Folder listings and file status read in a child process, for folders on a share: a call there
// may never return, and the walk must be able to stop waiting for it and go on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "folderlib/directory_listing.h"
#include "folderlib/shares/share_worker.h"
#include "processes/spawner.h"

namespace kel::folderlib {

// What the listing process found at a path. error is 0, the errno value of the call that failed,
// or ETIMEDOUT when the process made no progress within the stall limit.
struct FolderListingReply {
  int error = 0;
  struct stat info {};      // the folder's (for a listing) or the file's (for a status)
  std::int64_t bornNs = 0;  // its birth time (see statWithBirth)
  bool local = false;       // on a local file system (see isLocalFileSystemType)
  DirectoryListing listing;
};

// What a listing process has told of a folder so far.
struct ListingInProgress {
  bool planned = false;  // the entries below are known
  struct stat info {};
  std::int64_t bornNs = 0;
  bool local = false;
  std::vector<PendingEntry> pending;  // the entries whose status is read, in that order
  std::size_t statted = 0;            // how many of them have their status in `listing`
  DirectoryListing listing;
};

// One listing process at a time, replaced when it stalls. Every call returns within the stall
// limit after the process last made progress (an entry read, a status taken); a stalled process
// is killed and left behind, never waited for.
class FolderListingProcess {
 public:
  // Listing processes started by `workers`, which must answer folderListingCalls. Without
  // workers (none could start) every call fails with EAGAIN.
  FolderListingProcess(shares::ShareWorker* workers, std::chrono::milliseconds stallLimit);
  ~FolderListingProcess();

  // Lists the folder at `path` (links followed), as listDirectory lists an open one. An entry
  // whose status stalls is listed as unreadable (ETIMEDOUT), and the folder's other entries are
  // still listed: each one after it is asked on its own, so such a listing takes one stall limit
  // per stalled entry, up to kStallsPerListing.
  FolderListingReply list(const std::string& path);
  // The status of the file at `path`, links followed.
  FolderListingReply status(const std::string& path);

 private:
  // After this many entries of one folder stalled, its other entries are given up untried.
  static constexpr int kStallsPerListing = 3;

  FolderListingReply ask(char operation, const std::string& path, ListingInProgress& progress);

  std::chrono::milliseconds stallLimit_;
  shares::ShareWorker* workers_;
  processes::Child worker_;
};

// The calls a share worker answers for FolderListingProcess.
shares::ShareCalls folderListingCalls();

}  // namespace kel::folderlib
