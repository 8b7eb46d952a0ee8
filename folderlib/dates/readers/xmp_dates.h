// The capture date of an XMP packet embedded in a file, found without an XML parser.
#pragma once

#include <optional>
#include <string_view>

#include "folderlib/dates/readers/date_text.h"

namespace kel::folderlib {

// The first of exif:DateTimeOriginal, photoshop:DateCreated and xmp:CreateDate (the full
// reader's order) that the packet holds, as an attribute (`prefix:Name="..."`) or a simple
// element (`<prefix:Name>...</prefix:Name>`), and that parses. nullopt when none does.
std::optional<WallTime> xmpCaptureDate(std::string_view packet);

}  // namespace kel::folderlib
