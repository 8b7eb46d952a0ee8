/*
 * Deletes the item at a path unless it is a directory.
 */
#include "export/remove_non_directory.h"

#include <system_error>

namespace kel::exporting {

void removeNonDirectory(const std::filesystem::path& path) {
  std::error_code error;
  // Links are not followed: one to a directory is itself removable, and a dangling one still
  // exists.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return;
  std::filesystem::remove(path, error);
}

}  // namespace kel::exporting
