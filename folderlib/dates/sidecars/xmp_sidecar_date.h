// The capture date an XMP sidecar holds for its photo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/xmp_dates.h"

namespace kel::folderlib::sidecars {

// xmpCaptureDate of the sidecar file at `path`, of its first kSidecarReadLimit bytes; nullopt
// also when the file cannot be read.
std::optional<parsers::WallTime> readXmpSidecarDate(const std::string& path);

}  // namespace kel::folderlib::sidecars
