// The capture date a sidecar file holds, whatever its format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/media_formats.h"

namespace kel::folderlib::sidecars {

// By the name's extension (mediaFormatOf): .xmp, and .json for Takeout; none for others (.aae).
parsers::SidecarFormat sidecarFormatOf(std::string_view name);

// The capture date in the sidecar at `path` (readXmpSidecarDate, readTakeoutSidecarDate);
// nullopt when it holds none, cannot be read, or has no date format.
std::optional<parsers::WallTime> readSidecarDate(const std::string& path,
                                                 parsers::SidecarFormat format);

}  // namespace kel::folderlib::sidecars
