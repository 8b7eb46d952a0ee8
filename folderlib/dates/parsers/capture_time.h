// A capture date as a file states it. A date stored with its zone (or in UTC) is an instant; a
// date stored without one is a wall-clock time in whatever zone the camera was set to, which only
// the zone of the run that shows it can turn into an instant. Such dates travel through the
// readers and the index as wall-clock time, so that an index made under one TZ gives under
// another exactly what a fresh read gives there.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "photos/instant.h"

namespace kel::folderlib::parsers {

class CaptureTime {
 public:
  // An instant: the file named its zone, or its format defines the date as UTC.
  static CaptureTime instant(photos::Instant time);
  // A wall-clock time with no zone, given as the microseconds from 1970-01-01 00:00 of the same
  // calendar.
  static CaptureTime wallClock(std::chrono::microseconds sinceLocalEpoch);

  bool zoned() const { return zoned_; }
  // Microseconds since the epoch: of UTC when zoned, of the wall clock when not.
  std::chrono::microseconds value() const { return value_; }

  friend bool operator==(const CaptureTime&, const CaptureTime&) = default;

 private:
  CaptureTime(std::chrono::microseconds value, bool zoned) : value_(value), zoned_(zoned) {}

  std::chrono::microseconds value_{0};
  bool zoned_ = true;
};

// Turns capture times into instants, taking wall-clock times as local time of this process (TZ,
// else the system zone) as the C library's mktime does. Remembers the UTC offset of each day it
// has seen, so that a listing of many dates asks the C library once per day rather than once per
// date. Not thread-safe; make one per fetch, after any change of TZ.
// True for instants from 0001-01-01 to 9999-12-31 (UTC): the dates a timestamp of four-digit
// years can show, and --since can read back.
bool isWithinListedYears(photos::Instant instant);

class LocalTimeZone {
 public:
  // The instant of `time`; nullopt when its wall-clock time cannot be converted or the instant
  // falls outside the years 1 to 9999 (isWithinListedYears), where it is no date.
  std::optional<photos::Instant> toInstant(const CaptureTime& time);

 private:
  std::optional<photos::Instant> instantOf(const CaptureTime& time);
  std::optional<std::chrono::seconds> offsetOfWholeDay(std::int64_t day);

  // Days since the epoch: their offset, or none near a change of offset.
  std::unordered_map<std::int64_t, std::optional<std::chrono::seconds>> days_;
};

}  // namespace kel::folderlib::parsers
