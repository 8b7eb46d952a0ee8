// Clearing a destination path without ever deleting a directory.
#pragma once

#include <filesystem>

namespace kel::exporting {

// Removes the file, symbolic link or other non-directory item at path. A directory is left
// alone, and a failure to remove is ignored.
void removeNonDirectory(const std::filesystem::path& path);

}  // namespace kel::exporting
