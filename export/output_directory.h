// The directory an export writes into.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kel::exporting {

struct OutputDirectory {
  std::optional<std::filesystem::path> path;  // absolute; set when the directory exists
  std::string failure;                        // the system's description otherwise
};

// Creates outDir with its missing parents (relative to the current working directory when it is
// relative), also deeper than PATH_MAX; an existing directory is success, an existing file is
// not. The path returned has no "." segments and no repeated or trailing "/". ".." segments
// stay: dropping one together with the segment before it names another directory when that
// segment is a symbolic link.
OutputDirectory createOutputDirectory(std::string_view outDir);

}  // namespace kel::exporting
