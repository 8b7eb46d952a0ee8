/*
 * Builds the path in one reserved buffer without doubling a slash: "a/" and "b" give "a/b", and an
 * empty base gives `relative` unchanged.
 */
#include "system/path_join.h"

namespace kel::system {

std::string joinPath(std::string_view base, std::string_view relative) {
  std::string joined;
  joined.reserve(base.size() + 1 + relative.size());
  joined += base;
  if (!relative.empty()) {
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += relative;
  }
  return joined;
}

}  // namespace kel::system
