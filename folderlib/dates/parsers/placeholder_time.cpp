/*
 * Tells a real date from a container's filler by comparing a time with a short table of
 * microsecond values kept for that container's clock. The clock selects the table, and a match
 * within one day of one of its entries is enough. The tables are compile-time constants with
 * static storage, so the spans that refer to them stay valid and there is no state to set up.
 */
#include "folderlib/dates/parsers/placeholder_time.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace kel::folderlib::parsers {

using namespace std::chrono;

namespace {

constexpr microseconds since1970(year_month_day day) {
  return duration_cast<microseconds>(sys_days{day}.time_since_epoch());
}

constexpr microseconds kUnixEpoch{0};
constexpr microseconds kQuickTimeEpoch = since1970(year{1904} / January / 1);
constexpr microseconds kMatroskaEpoch = since1970(year{2001} / January / 1);
// Matroska's DateUTC is a signed count of nanoseconds.
constexpr microseconds kMatroskaLowest =
    kMatroskaEpoch +
    duration_cast<microseconds>(nanoseconds{std::numeric_limits<std::int64_t>::min()});
constexpr microseconds kAsfEpoch = since1970(year{1601} / January / 1);

constexpr std::array<microseconds, 2> kQuickTimeUnset = {kQuickTimeEpoch, kUnixEpoch};
constexpr std::array<microseconds, 2> kMatroskaUnset = {kMatroskaEpoch, kMatroskaLowest};
constexpr std::array<microseconds, 1> kAsfUnset = {kAsfEpoch};
constexpr std::array<microseconds, 1> kRiffUnset = {kUnixEpoch};

std::span<const microseconds> unsetTimes(ContainerClock clock) {
  switch (clock) {
    case ContainerClock::quickTime:
      return kQuickTimeUnset;
    case ContainerClock::matroska:
      return kMatroskaUnset;
    case ContainerClock::asf:
      return kAsfUnset;
    case ContainerClock::riff:
      return kRiffUnset;
  }
  return {};
}

}  // namespace

bool isPlaceholderTime(ContainerClock clock, microseconds time) {
  for (const microseconds unset : unsetTimes(clock)) {
    // Both ends count: for quickTime, 1904-01-02 00:00:00 exactly still matches and one
    // microsecond later does not.
    if (time >= unset - days{1} && time <= unset + days{1}) return true;
  }
  return false;
}

}  // namespace kel::folderlib::parsers
