// The capture date of an XMP packet, in a sidecar file or embedded in a photo, found without an
// XML library.
#pragma once

#include <optional>
#include <string_view>

#include "folderlib/dates/parsers/date_text.h"

namespace kel::folderlib::parsers {

// The capture date in an XMP packet: exif:DateTimeOriginal, else photoshop:DateCreated, else
// xmp:CreateDate (editors that never saw the shot set that one too; the full reader's order),
// each written as an attribute or as an element, with prefixes bound by the packet's own xmlns
// declarations (the usual prefixes when undeclared). The first readable value of the first of
// those properties that has one; nullopt when none has. Comments, processing instructions and
// attribute values are never mistaken for properties; a cut or malformed packet gives what was
// read before the damage.
std::optional<WallTime> xmpCaptureDate(std::string_view xmp);

}  // namespace kel::folderlib::parsers
