// Access to the library, judged from the state of its root folder.
#pragma once

#include <chrono>
#include <filesystem>

#include "folderlib/shares/mounted_shares.h"
#include "folderlib/shares/share_worker.h"
#include "photos/photo_library.h"

namespace kel::folderlib {

// 0 when the root does not exist, 1 when it is not a directory (after following links), 2 when
// this process cannot list and search it, 3 otherwise. Reads only; changes nothing.
photos::AuthorizationStatus authorizationStatusOf(const std::filesystem::path& root);

// Creates the root with its missing parents when it does not exist, then answers as above.
photos::AuthorizationStatus requestAccessTo(const std::filesystem::path& root);

// The two above, for a tool that must not hang. A root reached over local file systems only is
// looked at here. Otherwise (while a share is mounted, the root may be on one that stopped
// answering) the look is made by a worker of `workers` (which answers accessCalls) for at most
// `shareStall`; a root that gives no answer within that time, or that no worker can look at, counts
// as authorized: reading it is then the walk's to try, which gives the folder up within its own
// limit and says so, as for any folder on a share that stopped answering.
// `mounts` tells where shares are mounted.
photos::AuthorizationStatus authorizationStatusOf(
    const std::filesystem::path& root, std::chrono::milliseconds shareStall,
    shares::ShareWorkerOnDemand* workers = nullptr,
    const shares::ShareMounts& mounts = shares::shareMounts());
photos::AuthorizationStatus requestAccessTo(
    const std::filesystem::path& root, std::chrono::milliseconds shareStall,
    shares::ShareWorkerOnDemand* workers = nullptr,
    const shares::ShareMounts& mounts = shares::shareMounts());

// The calls a share worker answers for the two above.
shares::ShareCalls accessCalls();

}  // namespace kel::folderlib
