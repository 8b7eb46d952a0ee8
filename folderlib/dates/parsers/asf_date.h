// Capture dates of ASF files (WMV, WMA, ASF), whole or cut short.
#pragma once

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib::parsers {

// The creation date of the header's File Properties object (UTC, 100 ns steps since 1601).
// None when it is zero or the file is a broadcast (whose creation date is not set);
// undetermined when the header is broken or the object is missing. Never allocates.
FormatDate readAsfDate(ByteSource& source);

}  // namespace kel::folderlib::parsers
