/*
 * Converts EXIF date tags into a date answer, and UTC time points into wall times.
 */
#include "folderlib/dates/parsers/format_date.h"

#include "folderlib/dates/parsers/exif_date.h"

namespace kel::folderlib::parsers {

using namespace std::chrono;

FormatDate formatDateFromExif(const DateAnswer<ExifDateTags>& tags, bool otherDates) {
  if (!tags.isKnown()) return FormatDate::undetermined();
  // None is answered only for a file without other date sources.
  const bool elsewhere = otherDates || (tags.hasDate() && tags.date().otherDateSources);
  if (tags.hasDate()) {
    // A date that does not convert falls through and counts like a missing one.
    if (const auto wall = exifSubIfdWallTime(tags.date())) return FormatDate::found(*wall);
  }
  return elsewhere ? FormatDate::undetermined() : FormatDate::none();
}

WallTime utcWallTime(sys_time<microseconds> time) {
  // Rounds down, not toward zero, so times before 1970 keep a non-negative time of day: -1 s
  // becomes 1969-12-31 23:59:59.
  const auto day = floor<days>(time);
  return WallTime{year_month_day{day}, time - day, minutes{0}, true};
}

}  // namespace kel::folderlib::parsers
