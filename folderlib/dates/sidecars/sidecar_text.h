// The text of a sidecar file, read with a bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kel::folderlib::sidecars {

// Sidecars are small; a larger file is read only up to this many bytes.
inline constexpr std::size_t kSidecarReadLimit = std::size_t{1} << 20;

// The first `limit` bytes of the regular file at `path` (all of it when shorter). nullopt when
// it cannot be opened or read, or is not a regular file (a FIFO would block the read).
std::optional<std::string> readSidecarText(const std::string& path,
                                           std::size_t limit = kSidecarReadLimit);

}  // namespace kel::folderlib::sidecars
