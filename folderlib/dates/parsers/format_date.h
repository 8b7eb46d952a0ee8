// What one of the tool's own format readers found out about a file's capture date.
#pragma once

#include <cstdint>

#include "folderlib/dates/parsers/date_answer.h"
#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/exif_date_tags.h"

namespace kel::folderlib::parsers {

// What one of the tool's own format readers found: the capture date as the file stores it (with
// its UTC offset, or as a wall time without zone), none for a well-formed file that surely holds
// none, or undetermined for a file the reader program must read.
using FormatDate = DateAnswer<WallTime>;

// The date of EXIF date tags read from a file that may hold dates elsewhere as well
// (`otherDates`, e.g. an XMP packet): those only count when no EXIF date converts, so then the
// file is undetermined.
FormatDate formatDateFromExif(const DateAnswer<ExifDateTags>& tags, bool otherDates);

// The last second of year 9999 in Unix time: counts of seconds beyond it are no dates.
inline constexpr std::int64_t kLatestUnixSeconds = 253402300799;

// A time in UTC as a wall time with offset zero.
WallTime utcWallTime(std::chrono::sys_time<std::chrono::microseconds> time);

}  // namespace kel::folderlib::parsers
