/*
 * Turns the date, sub-second and offset texts of EXIF tags into a wall time, and that into a
 * capture time. The lookup form tries the original tags before the digitized ones, and the
 * ExifDateTags form wraps the struct in such a lookup, so both sources follow one order of
 * preference. A date that cannot be used comes out as nullopt at each step.
 */
#include "folderlib/dates/parsers/exif_date.h"

namespace kel::folderlib::parsers {

namespace {

std::optional<CaptureTime> captureTimeIfAny(const std::optional<WallTime>& wall) {
  if (!wall) return std::nullopt;
  return captureTimeOf(*wall);
}

// Has to cover the six tags exifSubIfdWallTime asks for, since a tag that reaches the default
// reads as absent.
const ExifTagText* tagText(const ExifDateTags& tags, std::uint16_t tag) {
  switch (tag) {
    case kExifDateTimeOriginal:
      return &tags.dateTimeOriginal;
    case kExifSubSecTimeOriginal:
      return &tags.subSecTimeOriginal;
    case kExifOffsetTimeOriginal:
      return &tags.offsetTimeOriginal;
    case kExifDateTimeDigitized:
      return &tags.dateTimeDigitized;
    case kExifSubSecTimeDigitized:
      return &tags.subSecTimeDigitized;
    case kExifOffsetTimeDigitized:
      return &tags.offsetTimeDigitized;
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<WallTime> exifWallTime(const std::optional<std::string>& date,
                                     const std::optional<std::string>& subSeconds,
                                     const std::optional<std::string>& offset) {
  if (!date) return std::nullopt;
  auto wall = parseDateText(*date);
  if (!wall || !wall->hasTime) return std::nullopt;
  // A remainder below one second means the date text had its own fraction, and adding another
  // would count it twice. A written fraction of zero looks like none, so the sub-second text still
  // applies.
  if (subSeconds && wall->timeOfDay % std::chrono::seconds{1} == std::chrono::microseconds{0}) {
    if (const auto fraction = parseSubSeconds(*subSeconds)) wall->timeOfDay += *fraction;
  }
  if (offset && !wall->utcOffset) wall->utcOffset = parseUtcOffset(*offset);
  return wall;
}

std::optional<WallTime> exifSubIfdWallTime(const ExifTextLookup& text) {
  // A DateTimeOriginal that is present but does not convert also falls through to the digitized
  // set.
  if (auto wall = exifWallTime(text(kExifDateTimeOriginal), text(kExifSubSecTimeOriginal),
                               text(kExifOffsetTimeOriginal))) {
    return wall;
  }
  return exifWallTime(text(kExifDateTimeDigitized), text(kExifSubSecTimeDigitized),
                      text(kExifOffsetTimeDigitized));
}

std::optional<WallTime> exifSubIfdWallTime(const ExifDateTags& tags) {
  return exifSubIfdWallTime([&tags](std::uint16_t tag) -> std::optional<std::string> {
    const ExifTagText* text = tagText(tags, tag);
    if (!text || !text->present) return std::nullopt;
    return std::string(text->text());
  });
}

std::optional<CaptureTime> exifDate(const std::optional<std::string>& date,
                                    const std::optional<std::string>& subSeconds,
                                    const std::optional<std::string>& offset) {
  return captureTimeIfAny(exifWallTime(date, subSeconds, offset));
}

std::optional<CaptureTime> exifSubIfdDate(const ExifTextLookup& text) {
  return captureTimeIfAny(exifSubIfdWallTime(text));
}

}  // namespace kel::folderlib::parsers
