/*
 * Checks the parsing of date, fraction and offset texts, and the instants they lead to. Most date
 * cases run the whole path: text to wall time, to capture time, to an instant in the process's
 * zone, printed as UTC for comparison. A text without an offset depends on TZ, so tests that
 * compare instants first set the zone through a guard, which must outlive the conversions.
 */
#include "folderlib/dates/parsers/date_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/zone_guard.h"

namespace kel::folderlib::parsers {
namespace {

using kel::testing::ZoneGuard;

// The instant of a wall time as a listing takes it: by its offset, else in this process's zone.
std::optional<photos::Instant> instantOf(const WallTime& wall) {
  // A new converter for each call holds no day offsets remembered from a zone set earlier.
  return LocalTimeZone().toInstant(captureTimeOf(wall));
}

using namespace std::chrono;
using namespace std::string_view_literals;

// The instant as UTC text with microseconds, or "none".
std::string utcText(const std::optional<photos::Instant>& instant) {
  if (!instant) return "none";
  // floor rounds towards the past, so instants before 1970 also get a time of day that is not
  // negative, as the 1899 case needs.
  const auto day = floor<days>(*instant);
  const year_month_day ymd{day};
  const hh_mm_ss time{*instant - day};
  char text[40];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%06ldZ", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
      static_cast<long>(time.seconds().count()), static_cast<long>(time.subseconds().count()));
  return text;
}

// A text that does not parse and a time that does not convert both end as nullopt, printed as
// "none".
std::optional<photos::Instant> instantOfText(std::string_view text) {
  const auto wall = parseDateText(text);
  return wall ? instantOf(*wall) : std::nullopt;
}

TEST(DateTextTest, ReadsExifAndIsoFormsWithTheirOffsets) {
  // In UTC a text without an offset keeps its clock reading, so the expected values can be read
  // straight from the input.
  const ZoneGuard zone("UTC");
  const struct {
    // A string_view keeps the trailing NULs of the second case, which a C string would cut off.
    std::string_view text;
    const char* expected;
  } cases[] = {
      {"2007:02:22 17:02:42", "2007-02-22T17:02:42.000000Z"},
      {"2007:02:22 17:02:42\0\0"sv, "2007-02-22T17:02:42.000000Z"},
      {"  2007:02:22 17:02:42 ", "2007-02-22T17:02:42.000000Z"},
      {"2019-05-04T06:51:47+02:00", "2019-05-04T04:51:47.000000Z"},
      {"2019-05-04T06:51:47+0200", "2019-05-04T04:51:47.000000Z"},
      {"2021-04-11T15:47:53-05:00", "2021-04-11T20:47:53.000000Z"},
      {"2023-09-22T16:35:02.000000Z", "2023-09-22T16:35:02.000000Z"},
      {"2023-09-22T16:35:02.123456Z", "2023-09-22T16:35:02.123000Z"},
      {"2023-09-22 16:35:02.5", "2023-09-22T16:35:02.500000Z"},
      {"2003-03-10 15:04:43", "2003-03-10T15:04:43.000000Z"},
      {"2010-02-03T21:17Z", "2010-02-03T21:17:00.000000Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00.000000Z"},
      {"1899-12-31T12:00:00Z", "1899-12-31T12:00:00.000000Z"},
      {"2020-02-29T00:00:00-00:30", "2020-02-29T00:30:00.000000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utcText(instantOfText(c.text)), c.expected) << c.text;
  }
}

TEST(DateTextTest, RejectsMalformedDates) {
  // Each text breaks one rule or another: an impossible day, mixed separators, a one-digit month,
  // trailing junk, an offset beyond 23 hours, or a point without digits.
  for (const char* text :
       {"", "    :  :     :  :  ", "0000:00:00 00:00:00", "2007:02:30 10:00:00",
        "2007:13:01 10:00:00", "2007:02:22 24:00:00", "2007:02:22 17:61:00", "2007:02:22 17:02:99",
        "2007:02-22 17:02:42", "2007:02:22_17:02:42", "2007:02:22 17:02:42 junk",
        "2007:02:22 17:02:42+25:00", "2007:2:22 17:02:42", "20070222170242", "Mon Mar 10 2003",
        "2007:02:22 17:02:42.", "2007:02:22 17:02:42.x"}) {
    EXPECT_FALSE(parseDateText(text)) << text;
  }
}

TEST(DateTextTest, DateWithoutTimeIsMarked) {
  const auto wall = parseDateText("2019-05-04");
  ASSERT_TRUE(wall);
  EXPECT_FALSE(wall->hasTime);
  // The seconds may be left out and the text still counts as having a time.
  EXPECT_TRUE(parseDateText("2019-05-04 10:00")->hasTime);
}

TEST(DateTextTest, SubSecondDigitsAreAFraction) {
  const struct {
    const char* digits;
    // nullopt stands for a refused text, which keeps "" apart from "000", a valid fraction of
    // zero.
    std::optional<int> millis;
  } cases[] = {{"81", 810},        {"054", 54},          {"955677", 955},
               {"9", 900},         {"000", 0},           {" 12 ", 120},
               {"", std::nullopt}, {"1a", std::nullopt}, {"-5", std::nullopt}};
  for (const auto& c : cases) {
    const auto parsed = parseSubSeconds(c.digits);
    EXPECT_EQ(parsed ? std::optional<int>(static_cast<int>(parsed->count())) : std::nullopt,
              c.millis)
        << c.digits;
  }
}

TEST(DateTextTest, OffsetsInTheirForms) {
  EXPECT_EQ(parseUtcOffset("+02:00"), minutes{120});
  EXPECT_EQ(parseUtcOffset("-05:30"), minutes{-330});
  EXPECT_EQ(parseUtcOffset("+0100"), minutes{60});
  EXPECT_EQ(parseUtcOffset("-03"), minutes{-180});
  EXPECT_EQ(parseUtcOffset("Z"), minutes{0});
  // Refused in turn for being empty or blank, for a missing sign, for one-digit hours or minutes,
  // and for minutes above 59 or hours above 23.
  for (const char* bad : {"", "   :  ", "02:00", "+2:00", "+02:0", "+02:60", "+24:00"}) {
    EXPECT_FALSE(parseUtcOffset(bad)) << bad;
  }
}

TEST(DateTextTest, WallTimeWithoutZoneIsLocalTimeIncludingSummerTime) {
  // Five hours behind UTC in winter and four in summer, from the second Sunday of March to the
  // first Sunday of November.
  const ZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
  // February is winter time: 17:02:42 plus 5 hours is 22:02:42 UTC. The March date below falls
  // after the change and gains only 4.
  EXPECT_EQ(utcText(instantOfText("2007:02:22 17:02:42")), "2007-02-22T22:02:42.000000Z");
  EXPECT_EQ(utcText(instantOfText("2022:03:31 11:31:56")), "2022-03-31T15:31:56.000000Z");
  // The stated offset wins over the process's zone: 11:31:56 less 2 hours.
  EXPECT_EQ(utcText(instantOfText("2022:03:31 11:31:56+02:00")), "2022-03-31T09:31:56.000000Z");
}

}  // namespace
}  // namespace kel::folderlib::parsers
