// Date and time texts as metadata stores them, and the capture times they state.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "folderlib/dates/parsers/capture_time.h"
#include "photos/instant.h"

namespace kel::folderlib::parsers {

// A calendar date and wall-clock time as a file stores it, with its UTC offset when it has one.
struct WallTime {
  std::chrono::year_month_day day;
  std::chrono::microseconds timeOfDay{0};
  std::optional<std::chrono::minutes> utcOffset;
  bool hasTime = true;
};

// Reads "YYYY:MM:DD HH:MM:SS" (EXIF) and ISO 8601 forms "YYYY-MM-DD[THH:MM[:SS[.fff]][Z|+HH:MM]]",
// with a space or "T" between date and time and an offset with or without its colon. Fractions
// are kept to the millisecond. Surrounding spaces and NULs are ignored. nullopt when malformed.
std::optional<WallTime> parseDateText(std::string_view text);

// "+02:00", "-0500", "+01" or "Z"; nullopt when malformed or blank.
std::optional<std::chrono::minutes> parseUtcOffset(std::string_view text);

// EXIF sub-second digits as a decimal fraction ("81" is 810 ms), truncated to the millisecond.
std::optional<std::chrono::milliseconds> parseSubSeconds(std::string_view digits);

// The capture time a wall time states: an instant by its offset, else the wall-clock time with no
// zone. A date without a time is its day's midnight.
CaptureTime captureTimeOf(const WallTime& time);

}  // namespace kel::folderlib::parsers
