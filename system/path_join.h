// Joins file system paths as plain strings, for paths that are only opened, never taken apart.
#pragma once

#include <string>
#include <string_view>

namespace kel::system {

// `base` followed by `relative` with one "/" between them; `base` alone when `relative` is empty.
std::string joinPath(std::string_view base, std::string_view relative);

}  // namespace kel::system
