// Turning a resource's original file name into one safe name inside the output directory.
#pragma once

#include <string>
#include <string_view>

namespace kel::exporting {

// The last path component of name ("/" becomes "_", NUL removed, Unicode white space trimmed at
// both ends), or fallback when that is empty, ".", ".." or otherwise begins with ".".
std::string sanitizeFilename(std::string_view name, std::string_view fallback);

}  // namespace kel::exporting
