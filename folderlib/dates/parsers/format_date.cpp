#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib {

using namespace std::chrono;

namespace {

std::optional<WallTime> refinedDate(const ExifTagText& date, const ExifTagText& subSeconds,
                                    const ExifTagText& offset) {
  if (!date.present) return std::nullopt;
  auto wall = parseDateText(date.text());
  if (!wall || !wall->hasTime) return std::nullopt;
  if (subSeconds.present && wall->timeOfDay % seconds{1} == microseconds{0}) {
    if (const auto fraction = parseSubSeconds(subSeconds.text())) wall->timeOfDay += *fraction;
  }
  if (offset.present && !wall->utcOffset) wall->utcOffset = parseUtcOffset(offset.text());
  return wall;
}

}  // namespace

std::optional<WallTime> exifWallTime(const ExifDateTags& tags) {
  if (auto wall =
          refinedDate(tags.dateTimeOriginal, tags.subSecTimeOriginal, tags.offsetTimeOriginal)) {
    return wall;
  }
  return refinedDate(tags.dateTimeDigitized, tags.subSecTimeDigitized, tags.offsetTimeDigitized);
}

FormatDate formatDateFromExif(const ExifDateTags& tags, bool otherDates) {
  const bool elsewhere = otherDates || tags.otherDateSources;
  switch (tags.outcome) {
    case ExifDateOutcome::found:
      if (const auto wall = exifWallTime(tags)) return FormatDate::found(*wall);
      return elsewhere ? FormatDate::undetermined() : FormatDate::none();
    case ExifDateOutcome::none:
      return elsewhere ? FormatDate::undetermined() : FormatDate::none();
    case ExifDateOutcome::undetermined:
      break;
  }
  return FormatDate::undetermined();
}

WallTime utcWallTime(sys_time<microseconds> time) {
  const auto day = floor<days>(time);
  return WallTime{year_month_day{day}, time - day, minutes{0}, true};
}

}  // namespace kel::folderlib
