#include "folderlib/dates/parsers/exif_date.h"

#include "folderlib/dates/parsers/date_text.h"

namespace kel::folderlib {

std::optional<CaptureTime> exifDate(const std::optional<std::string>& date,
                                    const std::optional<std::string>& subSeconds,
                                    const std::optional<std::string>& offset) {
  if (!date) return std::nullopt;
  auto wall = parseDateText(*date);
  if (!wall || !wall->hasTime) return std::nullopt;
  if (subSeconds && wall->timeOfDay % std::chrono::seconds{1} == std::chrono::microseconds{0}) {
    if (const auto fraction = parseSubSeconds(*subSeconds)) wall->timeOfDay += *fraction;
  }
  if (offset && !wall->utcOffset) wall->utcOffset = parseUtcOffset(*offset);
  return captureTimeOf(*wall);
}

std::optional<CaptureTime> exifSubIfdDate(const ExifTextLookup& text) {
  if (auto date = exifDate(text(kExifDateTimeOriginal), text(kExifSubSecTimeOriginal),
                           text(kExifOffsetTimeOriginal))) {
    return date;
  }
  return exifDate(text(kExifDateTimeDigitized), text(kExifSubSecTimeDigitized),
                  text(kExifOffsetTimeDigitized));
}

}  // namespace kel::folderlib
