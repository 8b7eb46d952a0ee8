// Capture dates of QuickTime and ISO MP4 movies (MOV, MP4, M4V, 3GP).
#pragma once

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib::parsers {

// Apple's com.apple.quicktime.creationdate (moov/meta or moov/udta/meta keys + ilst: local time
// with its zone) when it is there and parses, else the movie header's creation time (UTC; zero
// or the Unix epoch mean unset, a 32-bit value before 1970 is taken as Unix time), as the full
// reader does. The top-level boxes are walked by their headers, so a movie header after a large
// media payload costs one more read. Undetermined when a box on the way is broken or the movie
// header is missing. Never allocates, never throws.
FormatDate readQuickTimeDate(ByteSource& source);

}  // namespace kel::folderlib::parsers
