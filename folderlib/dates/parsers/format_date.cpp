/*
 * Maps EXIF tag outcomes and UTC time points to the shared date types.
 */
#include "folderlib/dates/parsers/format_date.h"

#include "folderlib/dates/parsers/exif_date.h"

namespace kel::folderlib {

using namespace std::chrono;

FormatDate formatDateFromExif(const ExifDateTags& tags, bool otherDates) {
  const bool elsewhere = otherDates || tags.otherDateSources;
  switch (tags.outcome) {
    case ExifDateOutcome::found:
      // A date that does not convert is answered as if there were none.
      if (const auto wall = exifSubIfdWallTime(tags)) return FormatDate::found(*wall);
      return elsewhere ? FormatDate::undetermined() : FormatDate::none();
    case ExifDateOutcome::none:
      return elsewhere ? FormatDate::undetermined() : FormatDate::none();
    case ExifDateOutcome::undetermined:
      break;
  }
  return FormatDate::undetermined();
}

WallTime utcWallTime(sys_time<microseconds> time) {
  // floor rounds towards the past, so one second before 1970 gives 1969-12-31 and 23:59:59, not a
  // negative time of day.
  const auto day = floor<days>(time);
  return WallTime{year_month_day{day}, time - day, minutes{0}, true};
}

}  // namespace kel::folderlib
