// Timestamp text: ISO 8601 date and time, as --since values are read and list records show dates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "photos/photo_library.h"

namespace kel::list {

// The text of the Unix epoch; also what a record shows for an asset without dates.
inline constexpr std::string_view kEpochTimestamp = "1970-01-01T00:00:00.000Z";

// An RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", then optionally "." and one to nine digits of a
// second, then "Z" or a "+hh:mm"/"-hh:mm" offset, which is applied. "T" and "Z" may be lower
// case, the year has four digits (0000 to 9999), and every field must name a real calendar date
// and time of day (no leap second). The instant is exact to the nanosecond. nullopt for anything
// else: a space for the "T", a date alone, a time without a zone among them.
std::optional<photos::FineInstant> readTimestamp(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, 24 characters for the years 0000 to 9999; the part below a
// millisecond is dropped (rounded down, also before 1970). A year outside that range is written
// in ISO 8601's expanded form with a sign and at least four digits ("+10000", "-0001").
std::string writeTimestamp(photos::Instant instant);

}  // namespace kel::list
