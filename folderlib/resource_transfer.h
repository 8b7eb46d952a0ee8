// Copies a resource's file to its destination so that the destination never holds part of it.
#pragma once

#include <filesystem>
#include <optional>

#include "folderlib/share_limits.h"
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
// A source that is not on a local file system (a share, a FUSE folder) is read by a child
// process, and the copy fails with ETIMEDOUT when no byte has arrived for `shareStall`.
std::optional<photos::PlatformError> transferFile(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const photos::ProgressHandler& progress, CopyMethod method = CopyMethod::fastest,
    system::TemporaryKind temporary = system::TemporaryKind::unnamedWhereSupported,
    std::chrono::milliseconds shareStall = ShareLimits{}.exportStall);

}  // namespace kel::folderlib
