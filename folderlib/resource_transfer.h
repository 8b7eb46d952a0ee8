// Copies a resource's file to its destination so that the destination never holds part of it.
#pragma once

#include <filesystem>
#include <optional>

#include "folderlib/shares/share_limits.h"
#include "folderlib/shares/share_worker.h"
#include "photos/photo_library.h"
#include "system/replacement_file.h"

namespace kel::folderlib {

// How the bytes are moved. fastest tries a reflink clone, then copy_file_range, then reads and
// writes; the others start further down that list (tests use them to reach every path).
enum class CopyMethod { fastest, copyFileRange, readWrite };

// Writes source's data to a new file in destination's folder, with source's modification time
// and permission bits less the umask, flushes it to disk and only then gives it destination's
// name, replacing any file there in one step. When destination is source itself, or a symbolic
// link to it, there is nothing to copy. progress gets the fraction done after each block while it
// is short of 100 %, and 1.0 once at the end. Paths may be longer than PATH_MAX. On failure nothing
// is left behind, a file at destination stays as it was, and the error says why:
// PHPhotosErrorDomain 3303 (source gone), 3302 (source not a regular file), 3305 (no space or
// quota), else NSPOSIXErrorDomain with the errno value and the system's text.
//
// A source reached over a share (a network or FUSE file system) is looked up and opened by a
// worker of `workers` (which answers resourceTransferCalls), and one that is not on a local file
// system is read by it; the copy fails with ETIMEDOUT when no byte has arrived for `shareStall`,
// and with EAGAIN at once where a share is involved and there is no worker.
std::optional<photos::PlatformError> transferFile(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const photos::ProgressHandler& progress, CopyMethod method = CopyMethod::fastest,
    system::TemporaryKind temporary = system::TemporaryKind::unnamedWhereSupported,
    std::chrono::milliseconds shareStall = shares::ShareLimits{}.exportStall,
    shares::ShareWorkerOnDemand* workers = nullptr);

// The calls a share worker answers for transferFile.
shares::ShareCalls resourceTransferCalls();

}  // namespace kel::folderlib
