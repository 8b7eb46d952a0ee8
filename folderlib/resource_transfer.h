// Copies a resource's file to its destination so that the destination never holds part of it.
#pragma once

#include <filesystem>
#include <optional>

#include "photos/photo_library.h"

namespace kel::folderlib {

// How the bytes are moved. fastest tries a reflink clone, then copy_file_range, then reads and
// writes; the others start further down that list (tests use them to reach every path).
enum class CopyMethod { fastest, copyFileRange, readWrite };

// Writes source's data to a temporary file beside destination, flushes it to disk, gives it
// source's modification time and renames it over destination. progress gets the fraction done
// after each block and 1.0 at the end. On failure the temporary file is removed and the error
// says why: PHPhotosErrorDomain 3303 (source gone), 3302 (source not a regular file), 3305 (no
// space or quota), else NSPOSIXErrorDomain with the errno value and the system's text.
std::optional<photos::PlatformError> transferFile(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination,
                                                  const photos::ProgressHandler& progress,
                                                  CopyMethod method = CopyMethod::fastest);

}  // namespace kel::folderlib
