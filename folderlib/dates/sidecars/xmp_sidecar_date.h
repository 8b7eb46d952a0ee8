// The capture date an XMP sidecar holds for its photo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "folderlib/dates/readers/date_text.h"

namespace kel::folderlib {

// The capture date in an XMP packet: exif:DateTimeOriginal, else photoshop:DateCreated, else
// xmp:CreateDate (editors that never saw the shot set that one too), each written as an
// attribute or as an element, with prefixes bound by the packet's own xmlns declarations (the
// usual prefixes when undeclared). The first readable value of the first of those properties
// that has one; nullopt when none has. Comments, processing instructions and attribute values
// are never mistaken for properties; a cut or malformed packet gives what was read before the
// damage.
std::optional<WallTime> xmpCaptureDate(std::string_view xmp);

// xmpCaptureDate of the sidecar file at `path`, of its first kSidecarReadLimit bytes; nullopt
// also when the file cannot be read.
std::optional<WallTime> readXmpSidecarDate(const std::string& path);

}  // namespace kel::folderlib
