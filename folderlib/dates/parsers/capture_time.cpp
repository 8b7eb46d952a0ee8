#include "folderlib/dates/parsers/capture_time.h"

#include <cerrno>
#include <ctime>

namespace kel::folderlib::parsers {

namespace {

using namespace std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// The UTC offset in force at `instant` (seconds since the epoch); nullopt when out of range.
std::optional<std::int64_t> offsetAt(std::int64_t instant) {
  const auto time = static_cast<std::time_t>(instant);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

// mktime on the wall-clock second `wall`, for the hours around a change of offset.
std::optional<std::int64_t> instantByMktime(std::int64_t wall) {
  const auto day = year_month_day(sys_days(days(floorDiv(wall, kSecondsPerDay))));
  const std::int64_t second = wall - floorDiv(wall, kSecondsPerDay) * kSecondsPerDay;
  std::tm local{};
  local.tm_year = static_cast<int>(day.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
  local.tm_hour = static_cast<int>(second / 3600);
  local.tm_min = static_cast<int>(second / 60 % 60);
  local.tm_sec = static_cast<int>(second % 60);
  local.tm_isdst = -1;
  errno = 0;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace

bool isWithinListedYears(photos::Instant instant) {
  constexpr auto kFirst = sys_days{year{1} / January / 1};
  constexpr auto kEnd = sys_days{year{10000} / January / 1};
  return instant >= kFirst && instant < kEnd;
}

CaptureTime CaptureTime::instant(photos::Instant time) {
  return CaptureTime(time.time_since_epoch(), true);
}

CaptureTime CaptureTime::wallClock(microseconds sinceLocalEpoch) {
  return CaptureTime(sinceLocalEpoch, false);
}

std::optional<photos::Instant> LocalTimeZone::toInstant(const CaptureTime& time) {
  const auto instant = instantOf(time);
  if (!instant || !isWithinListedYears(*instant)) return std::nullopt;
  return instant;
}

std::optional<photos::Instant> LocalTimeZone::instantOf(const CaptureTime& time) {
  if (time.zoned()) return photos::Instant(time.value());
  const std::int64_t micros = time.value().count();
  const std::int64_t wall = floorDiv(micros, 1'000'000);
  const microseconds fraction(micros - wall * 1'000'000);
  const std::int64_t day = floorDiv(wall, kSecondsPerDay);
  if (const auto offset = offsetOfWholeDay(day)) {
    return photos::Instant(seconds(wall) - *offset + fraction);
  }
  const auto instant = instantByMktime(wall);
  if (!instant) return std::nullopt;
  return photos::Instant(seconds(*instant) + fraction);
}

std::optional<seconds> LocalTimeZone::offsetOfWholeDay(std::int64_t day) {
  if (const auto found = days_.find(day); found != days_.end()) return found->second;
  // Every wall-clock time of the day maps to one instant by one offset when that offset holds
  // from a day before the day's first instant to a day after its last one: zones do not change
  // their offset twice within three days. Days near a change are left to mktime.
  const std::int64_t start = day * kSecondsPerDay;
  std::optional<seconds> plain;
  const auto guess = offsetAt(start);
  const auto offset = guess ? offsetAt(start - *guess) : std::nullopt;
  if (offset && offsetAt(start - *offset) == offset &&
      offsetAt(start - *offset - kSecondsPerDay) == offset &&
      offsetAt(start - *offset + 2 * kSecondsPerDay) == offset) {
    plain = seconds(*offset);
  }
  days_.emplace(day, plain);
  return plain;
}

}  // namespace kel::folderlib::parsers
