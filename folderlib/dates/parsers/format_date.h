// What one of the tool's own format readers found out about a file's capture date.
#pragma once

#include <cstdint>

#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/exif_date_tags.h"

namespace kel::folderlib {

enum class FormatDateOutcome {
  // The file's capture date is `time`, as the file stores it: with its UTC offset, or as a wall
  // time without zone.
  found,
  // A well-formed file that surely holds no capture date.
  none,
  // Malformed, cut, unusual or beyond what the reader looks at: leave it to the full reader.
  undetermined,
};

struct FormatDate {
  FormatDateOutcome outcome = FormatDateOutcome::undetermined;
  WallTime time{};

  static FormatDate found(const WallTime& time) { return {FormatDateOutcome::found, time}; }
  static FormatDate none() { return {FormatDateOutcome::none, {}}; }
  static FormatDate undetermined() { return {}; }
};

// The outcome of EXIF date tags read from a file that may hold dates elsewhere as well
// (`otherDates`, e.g. an XMP packet): those only count when no EXIF date converts, so then the
// file is undetermined.
FormatDate formatDateFromExif(const ExifDateTags& tags, bool otherDates);

// The last second of year 9999 in Unix time: counts of seconds beyond it are no dates.
inline constexpr std::int64_t kLatestUnixSeconds = 253402300799;

// A time in UTC as a wall time with offset zero.
WallTime utcWallTime(std::chrono::sys_time<std::chrono::microseconds> time);

}  // namespace kel::folderlib
