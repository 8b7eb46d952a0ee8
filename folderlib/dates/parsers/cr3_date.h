// Capture dates of Canon CR3 raw files.
#pragma once

#include <optional>

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"
#include "folderlib/dates/parsers/iso_boxes.h"

namespace kel::folderlib::parsers {

// The CMT2 box of a CR3 file (its Exif tags, stored as a TIFF structure whose IFD0 is the Exif
// IFD), in Canon's uuid box of moov; nullopt when the file is no CR3 or any of that is missing or
// broken. The one walk to it, for this reader and the reader program's.
std::optional<IsoBox> cr3ExifBox(ByteSource& source);

// The Exif dates of the CMT2 box (a TIFF structure whose IFD0 is the Exif IFD) in Canon's uuid
// box of moov. Undetermined when any of that is missing or broken, or the box holds no date, so
// the full reader looks further. Never allocates, never throws.
FormatDate readCr3Date(ByteSource& source);

}  // namespace kel::folderlib::parsers
