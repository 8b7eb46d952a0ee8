// Capture dates of Matroska and WebM files, whole or cut short.
#pragma once

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib::parsers {

// The segment information's DateUTC (nanoseconds since 2001-01-01 UTC), read by walking the
// EBML elements of the segment up to its Info element. A file cut after that element is read
// as a whole one. None when Info has no DateUTC; undetermined when the walk meets a cluster or
// the end before Info, or anything broken. Never allocates, never throws.
FormatDate readMatroskaDate(ByteSource& source);

}  // namespace kel::folderlib::parsers
