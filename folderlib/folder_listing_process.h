// Folder listings and file status read in a child process, for folders on a share: a call there
// may never return, and the walk must be able to stop waiting for it and go on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "folderlib/directory_listing.h"
#include "folderlib/shares/share_worker.h"
#include "processes/spawner.h"

namespace kel::folderlib {

// What the listing process found at a path. error is 0, the errno value of the call that failed,
// or ETIMEDOUT when the process made no progress within the stall limit.
struct FolderListingReply {
  int error = 0;
  struct stat info {};  // the folder's (for a listing) or the file's (for a status)
  bool local = false;   // on a local file system (see isLocalFileSystemType)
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

  // Lists the folder at `path` (links followed), as listDirectory lists an open one.
  FolderListingReply list(const std::string& path);
  // The status of the file at `path`, links followed.
  FolderListingReply status(const std::string& path);

 private:
  FolderListingReply ask(char operation, const std::string& path);

  std::chrono::milliseconds stallLimit_;
  shares::ShareWorker* workers_;
  processes::Child worker_;
};

// The calls a share worker answers for FolderListingProcess.
shares::ShareCalls folderListingCalls();

}  // namespace kel::folderlib
