// The capture date of a photo from its EXIF date tag texts, whatever read them: this process's
// EXIF reader or exiv2 in the reader program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "folderlib/dates/parsers/capture_time.h"
#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/exif_date_tags.h"

namespace kel::folderlib::parsers {

// Exif sub-IFD tag numbers.
inline constexpr std::uint16_t kExifDateTimeOriginal = 0x9003;
inline constexpr std::uint16_t kExifDateTimeDigitized = 0x9004;
inline constexpr std::uint16_t kExifOffsetTimeOriginal = 0x9011;
inline constexpr std::uint16_t kExifOffsetTimeDigitized = 0x9012;
inline constexpr std::uint16_t kExifSubSecTimeOriginal = 0x9291;
inline constexpr std::uint16_t kExifSubSecTimeDigitized = 0x9292;

// The text of an Exif sub-IFD tag by number, as the file stores it; nullopt when absent.
using ExifTextLookup = std::function<std::optional<std::string>(std::uint16_t tag)>;

// A date text refined by its sub-second and offset texts; a fraction or offset inside the date
// itself wins over them. nullopt when the date is absent or has no time.
std::optional<WallTime> exifWallTime(const std::optional<std::string>& date,
                                     const std::optional<std::string>& subSeconds,
                                     const std::optional<std::string>& offset);

// DateTimeOriginal refined by SubSecTimeOriginal and OffsetTimeOriginal, else DateTimeDigitized
// refined by its own two. nullopt when neither is there or converts.
std::optional<WallTime> exifSubIfdWallTime(const ExifTextLookup& text);

// exifSubIfdWallTime of the tags this process's EXIF reader found.
std::optional<WallTime> exifSubIfdWallTime(const ExifDateTags& tags);

// The capture times of the two above.
std::optional<CaptureTime> exifDate(const std::optional<std::string>& date,
                                    const std::optional<std::string>& subSeconds,
                                    const std::optional<std::string>& offset);
std::optional<CaptureTime> exifSubIfdDate(const ExifTextLookup& text);

}  // namespace kel::folderlib::parsers
