// The capture date a sidecar file holds, whatever its format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/date_text.h"

namespace kel::folderlib {

// The sidecars that can hold a capture date, in the order they are asked for one.
enum class SidecarFormat { none, xmp, takeout };

// By the name's extension (any case): .xmp, and .json for Takeout; none for others (.aae).
SidecarFormat sidecarFormatOf(std::string_view name);

// The capture date in the sidecar at `path` (readXmpSidecarDate, readTakeoutSidecarDate);
// nullopt when it holds none, cannot be read, or has no date format.
std::optional<WallTime> readSidecarDate(const std::string& path, SidecarFormat format);

}  // namespace kel::folderlib
