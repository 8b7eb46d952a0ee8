#include "folderlib/dates/parsers/capture_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/zone_guard.h"

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;
using kel::testing::ZoneGuard;

// What mktime makes of a wall-clock second, as the readers once converted every date.
std::optional<std::int64_t> mktimeOf(std::int64_t wall) {
  const auto day = floor<days>(sys_seconds(seconds(wall)));
  const year_month_day date(day);
  const auto second = wall - duration_cast<seconds>(day.time_since_epoch()).count();
  std::tm local{};
  local.tm_year = static_cast<int>(date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  local.tm_hour = static_cast<int>(second / 3600);
  local.tm_min = static_cast<int>(second / 60 % 60);
  local.tm_sec = static_cast<int>(second % 60);
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

std::int64_t wallSecondOf(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
  return duration_cast<seconds>(sys_days(year(y) / m / d).time_since_epoch()).count() +
         hour * 3600 + minute * 60;
}

// Every wall-clock time of two years, summer-time changes included, gives mktime's instant:
// through the remembered offset of a plain day, and through mktime itself near a change.
TEST(LocalTimeZone, WallClockTimesConvertAsMktimeDoes) {
  const char* const zones[] = {"UTC",
                               "Europe/Berlin",
                               "America/Sao_Paulo",    // changed at midnight
                               "Australia/Lord_Howe",  // half-hour summer time
                               "EST5EDT,M3.2.0,M11.1.0",
                               "<+0530>-5:30"};
  for (const char* name : zones) {
    const ZoneGuard zone(name);
    LocalTimeZone converter;
    const std::int64_t first = wallSecondOf(2017, 1, 1);
    const std::int64_t last = wallSecondOf(2019, 1, 1);
    int mismatches = 0;
    // 37 minutes and 11 seconds apart, so the times fall on every minute of the hour in turn.
    for (std::int64_t wall = first; wall < last && mismatches < 5; wall += 37 * 60 + 11) {
      const auto expected = mktimeOf(wall);
      ASSERT_TRUE(expected) << name;
      const auto got = converter.toInstant(CaptureTime::wallClock(seconds(wall)));
      if (got != photos::Instant(seconds(*expected))) {
        ++mismatches;
        ADD_FAILURE() << name << ": wall second " << wall << " gave "
                      << (got ? got->time_since_epoch().count() : -1) << ", mktime "
                      << *expected * 1000000;
      }
    }
  }
}

TEST(LocalTimeZone, KeepsInstantsAndFractionsAndWorksBefore1970) {
  const ZoneGuard zone("Asia/Tokyo");
  LocalTimeZone converter;
  const photos::Instant instant(microseconds(1'234'567'890'123'456));
  EXPECT_EQ(converter.toInstant(CaptureTime::instant(instant)), instant);
  // Tokyo is 9 hours ahead of UTC all year.
  const auto nineHours = duration_cast<microseconds>(hours(9));
  for (const std::int64_t micros : {std::int64_t{1'500'000'000'250'000}, std::int64_t{-500'000},
                                    std::int64_t{-86'400'000'001}}) {
    EXPECT_EQ(converter.toInstant(CaptureTime::wallClock(microseconds(micros))),
              photos::Instant(microseconds(micros) - nineHours))
        << micros;
  }
}

// A converter made after a change of TZ reads the new zone; wall-clock values themselves never
// depend on it.
TEST(LocalTimeZone, FollowsTheZoneOfItsRun) {
  const auto wall = CaptureTime::wallClock(seconds(wallSecondOf(2020, 7, 1, 12)));
  std::optional<photos::Instant> inUtc, inTokyo;
  {
    const ZoneGuard zone("UTC");
    inUtc = LocalTimeZone().toInstant(wall);
  }
  {
    const ZoneGuard zone("Asia/Tokyo");
    inTokyo = LocalTimeZone().toInstant(wall);
  }
  ASSERT_TRUE(inUtc && inTokyo);
  EXPECT_EQ(*inUtc - *inTokyo, hours(9));
  EXPECT_NE(wall, CaptureTime::instant(*inUtc)) << "a wall-clock time is not an instant";
}

}  // namespace
}  // namespace kel::folderlib::parsers
