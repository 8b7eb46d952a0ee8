// Capture dates of Canon CR3 raw files.
#pragma once

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib {

// The Exif dates of the CMT2 box (a TIFF structure whose IFD0 is the Exif IFD) in Canon's uuid
// box of moov. Undetermined when any of that is missing or broken, or the box holds no date, so
// the full reader looks further. Never allocates, never throws.
FormatDate readCr3Date(ByteSource& source);

}  // namespace kel::folderlib
