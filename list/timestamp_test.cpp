/*
 * Checks readTimestamp and writeTimestamp against tables of known instants, then against each
 * other. Reading has one test body shared by three tables, two of accepted texts and one of
 * refused texts, whose expected value is nullopt. Writing has its own table, centred on rounding
 * and on years outside four digits. The last test writes instants spread over eight centuries and
 * reads them back, which catches calendar errors that the chosen rows might miss.
 */
#include "list/timestamp.h"

#include <gtest/gtest.h>

namespace kel::list {
namespace {

using namespace std::chrono;
using photos::Instant;

// The two parts are simply added, so times before 1970 can be given either way: fromUnix(-1,
// 999000) and fromUnix(0, -1000) are both one millisecond before the epoch.
Instant fromUnix(std::int64_t secondsSinceEpoch, std::int64_t micros = 0) {
  return Instant{seconds{secondsSinceEpoch} + microseconds{micros}};
}

using photos::FineInstant;

struct ReadCase {
  const char* text;
  // An empty optional means that the text must be refused.
  std::optional<FineInstant> expected;
};

// The quoted form keeps an empty text and leading or trailing spaces visible in a failure message.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class ReadTimestampTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTimestampTest, ReadsRfc3339ToTheNanosecond) {
  const auto& param = GetParam();
  // Comparing the optionals themselves lets a wrongly refused text fail the check without reading
  // an empty result.
  EXPECT_EQ(readTimestamp(param.text), param.expected) << param.text;
}

// The offset is subtracted to reach UTC: 07:30 at -04:30 is 12:00, and 00:30 on 1 March at +01:00
// is 23:30 on 29 February. The last row crosses a year the other way, as 23:59:59 on 31 December
// at -23:59 becomes 23:58:59 on 1 January 2025.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ReadTimestampTest,
    ::testing::Values(ReadCase{"2024-03-01T12:00:00Z", fromUnix(1709294400)},
                      ReadCase{"2024-03-01T12:00:00.000Z", fromUnix(1709294400)},
                      ReadCase{"2024-03-01T14:00:00+02:00", fromUnix(1709294400)},
                      ReadCase{"2024-03-01T07:30:00-04:30", fromUnix(1709294400)},
                      ReadCase{"2024-03-01T12:00:00.000-00:00", fromUnix(1709294400)},
                      ReadCase{"2024-03-01T12:00:00.250Z", fromUnix(1709294400, 250000)},
                      ReadCase{"2024-03-01T12:00:00.999+00:00", fromUnix(1709294400, 999000)},
                      ReadCase{"2024-03-01T00:30:00+01:00", fromUnix(1709249400)},
                      ReadCase{"2024-02-29T23:59:59Z", fromUnix(1709251199)},
                      ReadCase{"2000-02-29T00:00:00Z", fromUnix(951782400)},
                      ReadCase{"1969-12-31T23:59:59.999Z", fromUnix(-1, 999000)},
                      ReadCase{"1900-01-01T00:00:00Z", fromUnix(-2208988800)},
                      ReadCase{"0001-01-01T00:00:00Z", fromUnix(-62135596800)},
                      ReadCase{"0000-01-01T00:00:00Z", fromUnix(-62167219200)},
                      ReadCase{"9999-12-31T23:59:59.999Z", fromUnix(253402300799, 999000)},
                      ReadCase{"2024-12-31T23:59:59-23:59", fromUnix(1735775939)}));

// What clients write: Python's isoformat() (six digits, "+00:00"), JavaScript's toISOString()
// (three), date +%N (nine), and every length between; lower-case letters as RFC 3339 allows.
INSTANTIATE_TEST_SUITE_P(
    Fractions, ReadTimestampTest,
    ::testing::Values(
        ReadCase{"2024-03-01T12:00:20.322004+00:00", fromUnix(1709294420, 322004)},
        ReadCase{"2024-03-01T14:00:20.322004+02:00", fromUnix(1709294420, 322004)},
        ReadCase{"2024-03-01T12:00:00.5Z", fromUnix(1709294400, 500000)},
        ReadCase{"2024-03-01T12:00:00.25Z", fromUnix(1709294400, 250000)},
        ReadCase{"2024-03-01T12:00:00.2500Z", fromUnix(1709294400, 250000)},
        ReadCase{"2024-03-01T12:00:00.00001Z", fromUnix(1709294400, 10)},
        ReadCase{"2024-03-01T12:00:00.0000009Z", FineInstant{fromUnix(1709294400), 900}},
        ReadCase{"2024-03-01T12:00:00.12345678Z", FineInstant{fromUnix(1709294400, 123456), 780}},
        ReadCase{"2024-03-01T12:00:00.123456789Z", FineInstant{fromUnix(1709294400, 123456), 789}},
        ReadCase{"2024-03-01T12:00:00.000000001Z", FineInstant{fromUnix(1709294400), 1}},
        ReadCase{"2024-03-01T12:00:00.999999999-00:00",
                 FineInstant{fromUnix(1709294400, 999999), 999}},
        ReadCase{"1969-12-31T23:59:59.999999999Z", FineInstant{fromUnix(-1, 999999), 999}},
        ReadCase{"2024-03-01t12:00:00z", fromUnix(1709294400)},
        ReadCase{"2024-03-01t12:00:00.250Z", fromUnix(1709294400, 250000)},
        ReadCase{"2024-03-01T12:00:00.250z", fromUnix(1709294400, 250000)}));

// Each text breaks a rule of the format or the calendar. The year 1900 has no 29 February, being
// divisible by 100 but not by 400, while 2000 is accepted above. For "12024-03-01T12:00:00Z" the
// reader takes 1202 as the year and then finds a 4 where the hyphen must be. Ten fraction digits
// fail because readFraction takes nine and refuses another. The last row puts bytes outside ASCII
// in the place of a digit.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ReadTimestampTest,
    ::testing::Values(
        ReadCase{"", std::nullopt}, ReadCase{"2024-03-01", std::nullopt},
        ReadCase{"2024-03-01T12:00:00", std::nullopt},
        ReadCase{"2024-03-01T12:00:00.000", std::nullopt},
        ReadCase{"2024-03-01T12:00Z", std::nullopt}, ReadCase{"T12:00:00Z", std::nullopt},
        ReadCase{"oops", std::nullopt}, ReadCase{"2024-13-01T00:00:00Z", std::nullopt},
        ReadCase{"2024-00-01T00:00:00Z", std::nullopt},
        ReadCase{"2024-02-30T00:00:00Z", std::nullopt},
        ReadCase{"2023-02-29T00:00:00Z", std::nullopt},
        ReadCase{"1900-02-29T00:00:00Z", std::nullopt},
        ReadCase{"2024-04-31T00:00:00Z", std::nullopt},
        ReadCase{"2024-01-00T00:00:00Z", std::nullopt},
        ReadCase{"2024-03-01T25:00:00Z", std::nullopt},
        ReadCase{"2024-03-01T24:00:00Z", std::nullopt},
        ReadCase{"2024-03-01T12:60:00Z", std::nullopt},
        ReadCase{"2024-03-01T23:59:60Z", std::nullopt},
        ReadCase{"2024-03-01 12:00:00Z", std::nullopt},
        ReadCase{"2024-03-01T12:00:00+0200", std::nullopt},
        ReadCase{"2024-03-01T12:00:00+02", std::nullopt},
        ReadCase{"2024-03-01T12:00:00+24:00", std::nullopt},
        ReadCase{"2024-03-01T12:00:00+02:60", std::nullopt},
        ReadCase{"2024-03-01T12:00:00.Z", std::nullopt},
        ReadCase{"2024-03-01T12:00:00.1234567890Z", std::nullopt},
        ReadCase{"2024-03-01T12:00:00.25", std::nullopt},
        ReadCase{"2024-03-01 12:00:00.250Z", std::nullopt},
        ReadCase{"2024-03-01 12:00:00+00:00", std::nullopt},
        ReadCase{"2024-03-01T12:00:00.5+0000", std::nullopt},
        ReadCase{"2024-03-01T12:00:00.-5Z", std::nullopt},
        ReadCase{"2024-03-01T12:00:00.5 Z", std::nullopt},
        ReadCase{"2024-03-01t12:00:00", std::nullopt}, ReadCase{"2024-03-01z", std::nullopt},
        ReadCase{"2024-03-01T12:00:00,250Z", std::nullopt},
        ReadCase{" 2024-03-01T12:00:00Z", std::nullopt},
        ReadCase{"2024-03-01T12:00:00Z ", std::nullopt},
        ReadCase{"2024-03-01T12:00:00ZZ", std::nullopt},
        ReadCase{"2024-03-01T12:00:00+02:00Z", std::nullopt},
        ReadCase{"20240301T120000Z", std::nullopt}, ReadCase{"+2024-03-01T12:00:00Z", std::nullopt},
        ReadCase{"12024-03-01T12:00:00Z", std::nullopt},
        ReadCase{"2024-3-01T12:00:00Z", std::nullopt},
        ReadCase{"2024-03-01T12:00:0\xd9\xa1Z", std::nullopt}));

struct WriteCase {
  // The writer takes whole microseconds, so these rows need no FineInstant.
  Instant instant;
  const char* text;
};

// The expected text identifies the row in a failure message.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.text; }

class WriteTimestampTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTimestampTest, WritesUtcWithMillisecondsRoundedDown) {
  EXPECT_EQ(writeTimestamp(GetParam().instant), GetParam().text);
}

// Rows on both sides of the years 0000 and 9999 check the switch between the fixed 24 characters
// and the signed form. The first day of 10000 is day 2932897, which is 20 cycles of 146097 days
// plus 10957; that remainder is 1 January 2000, and 2000 + 20 * 400 gives 10000. The last day of
// -0001 is day -719529, where the cycle count must go down to -5 to leave a remainder that is not
// negative. The largest and smallest Instant check that nothing overflows on the way.
INSTANTIATE_TEST_SUITE_P(
    Instants, WriteTimestampTest,
    ::testing::Values(WriteCase{fromUnix(0), "1970-01-01T00:00:00.000Z"},
                      WriteCase{fromUnix(1709294400, 250000), "2024-03-01T12:00:00.250Z"},
                      WriteCase{fromUnix(1709294400, 999999), "2024-03-01T12:00:00.999Z"},
                      WriteCase{fromUnix(1709294400, 1), "2024-03-01T12:00:00.000Z"},
                      WriteCase{fromUnix(1709251199), "2024-02-29T23:59:59.000Z"},
                      WriteCase{fromUnix(0, -1), "1969-12-31T23:59:59.999Z"},
                      WriteCase{fromUnix(0, -1000), "1969-12-31T23:59:59.999Z"},
                      WriteCase{fromUnix(0, -1001), "1969-12-31T23:59:59.998Z"},
                      WriteCase{fromUnix(-2208988800, -1), "1899-12-31T23:59:59.999Z"},
                      WriteCase{fromUnix(-62135596800), "0001-01-01T00:00:00.000Z"},
                      WriteCase{fromUnix(-62167219200), "0000-01-01T00:00:00.000Z"},
                      WriteCase{fromUnix(-62167219200, -1), "-0001-12-31T23:59:59.999Z"},
                      WriteCase{fromUnix(253402300799, 999999), "9999-12-31T23:59:59.999Z"},
                      WriteCase{fromUnix(253402300800), "+10000-01-01T00:00:00.000Z"},
                      WriteCase{Instant::max(), "+294247-01-10T04:00:54.775Z"},
                      WriteCase{Instant::min(), "-290308-12-21T19:59:05.224Z"}));

TEST(TimestampRoundTripTest, WrittenTextReadsBackAsTheSameInstant) {
  // Every 13th day over eight centuries, at a time of day that varies with the day.
  const auto first = sys_days{year{1600} / 1 / 1};
  const auto last = sys_days{year{2400} / 12 / 31};
  for (auto day = first; day <= last; day += days{13}) {
    // The remainder takes the sign of the day count, so it is negative before 1970 and the next
    // line adds a day to bring it into 0 to 24 hours. For 1 January 1600, day -135140, it is
    // -33373660 ms, which becomes 53026340 ms or 14:43:46.340.
    const auto offset = milliseconds{(day.time_since_epoch().count() * 7919) % 86400000};
    const Instant instant = day + (offset < milliseconds{0} ? offset + days{1} : offset);
    const std::string text = writeTimestamp(instant);
    // Every year here has four digits, so the length is fixed. A fatal check ends the test at the
    // first bad day, where a non-fatal one could repeat the failure for thousands.
    ASSERT_EQ(text.size(), 24u) << text;
    // The time of day is in whole milliseconds, so the writer's rounding loses nothing and the
    // instants must be equal.
    ASSERT_EQ(readTimestamp(text), instant) << text;
  }
}

}  // namespace
}  // namespace kel::list
