/*
 * Runs parseListSinceArg over a table of argument lists and compares both the date and the error
 * of each result with the expected ones. The rows cover accepted spellings, repeated options, the
 * order in which errors are found, and near misses of the option name. No row needs a photo
 * library, since parsing depends on the arguments alone.
 */
#include "list/parse_list_since_arg.h"

#include <gtest/gtest.h>

namespace kel::list {
namespace {

using photos::Instant;

// 19783 days of 86400 seconds plus 43200 is noon UTC. Several rows reach this instant by different
// spellings, such as 14:00 at +02:00.
const Instant kMarch1Noon{std::chrono::seconds{1709294400}};
// 19723 whole days after the epoch.
const Instant kJanuary1{std::chrono::seconds{1704067200}};
// 152 days after kJanuary1, counting the 29 days of February 2024. The gap lets the rows with two
// options show that position decides and not the later date.
const Instant kJune1{std::chrono::seconds{1717200000}};

struct ArgsCase {
  std::vector<std::string> arguments;
  // A plain Instant converts to this type, so only the row with nanoseconds spells out a
  // FineInstant.
  std::optional<photos::FineInstant> date;
  // Compared as a whole line, including the echoed argument, so even a leading or trailing space
  // in it matters.
  std::optional<std::string> error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgsCase. A failing row is then shown by its arguments.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.arguments); }

class ParseListSinceArgTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ParseListSinceArgTest, YieldsTheLastInstantOrTheFirstError) {
  const auto& param = GetParam();
  const auto result = parseListSinceArg(param.arguments);
  // Checking both members also catches a date that is returned along with an error.
  EXPECT_EQ(result.date, param.date);
  EXPECT_EQ(result.error, param.error);
}

// The fraction .123456789 splits into 123456 microseconds and 789 nanoseconds. A good option
// followed by a bare "--since" expects no date, as an error discards what was read before it. With
// "--since=oops" and "extra" the first argument is the one reported. In
// "--since==2024-01-01T00:00:00Z" only the first equals sign belongs to the option, so the second
// appears in the echoed value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseListSinceArgTest,
    ::testing::Values(
        ArgsCase{{}, std::nullopt, std::nullopt},
        ArgsCase{{"--since", "2024-03-01T12:00:00Z"}, kMarch1Noon, std::nullopt},
        ArgsCase{{"--since=2024-03-01T12:00:00.000Z"}, kMarch1Noon, std::nullopt},
        ArgsCase{{"--since", "2024-03-01T14:00:00+02:00"}, kMarch1Noon, std::nullopt},
        ArgsCase{{"--since", "2024-03-01T12:00:00.000000+00:00"}, kMarch1Noon, std::nullopt},
        ArgsCase{{"--since=2024-03-01t12:00:00.123456789z"},
                 photos::FineInstant{kMarch1Noon + std::chrono::microseconds{123456}, 789},
                 std::nullopt},
        ArgsCase{{"--since", "2024-01-01T00:00:00Z", "--since=2024-06-01T00:00:00.000Z"},
                 kJune1,
                 std::nullopt},
        ArgsCase{{"--since=2024-06-01T00:00:00Z", "--since", "2024-01-01T00:00:00Z"},
                 kJanuary1,
                 std::nullopt},
        ArgsCase{{"--since"}, std::nullopt, "Missing ISO timestamp value for --since"},
        ArgsCase{{"--since=2024-01-01T00:00:00Z", "--since"},
                 std::nullopt,
                 "Missing ISO timestamp value for --since"},
        ArgsCase{{"--since="}, std::nullopt, "Invalid ISO timestamp for --since: "},
        ArgsCase{{"--since", ""}, std::nullopt, "Invalid ISO timestamp for --since: "},
        ArgsCase{{"--since==2024-01-01T00:00:00Z"},
                 std::nullopt,
                 "Invalid ISO timestamp for --since: =2024-01-01T00:00:00Z"},
        ArgsCase{{"--since=2024-01-01T00:00:00Z", "extra"},
                 std::nullopt,
                 "Unknown list argument: extra"},
        ArgsCase{{"--since=oops", "--since=2024-01-01T00:00:00Z"},
                 std::nullopt,
                 "Invalid ISO timestamp for --since: oops"},
        ArgsCase{
            {"--since=oops", "extra"}, std::nullopt, "Invalid ISO timestamp for --since: oops"},
        ArgsCase{{"extra", "--since"}, std::nullopt, "Unknown list argument: extra"},
        ArgsCase{{"--since", "--since=2024-01-01T00:00:00Z"},
                 std::nullopt,
                 "Invalid ISO timestamp for --since: --since=2024-01-01T00:00:00Z"},
        ArgsCase{{"--since", "-h"}, std::nullopt, "Invalid ISO timestamp for --since: -h"},
        ArgsCase{{"--SINCE=2024-01-01T00:00:00Z"},
                 std::nullopt,
                 "Unknown list argument: --SINCE=2024-01-01T00:00:00Z"},
        ArgsCase{{"-since", "2024-01-01T00:00:00Z"}, std::nullopt, "Unknown list argument: -since"},
        ArgsCase{{"--since2024-01-01T00:00:00Z"},
                 std::nullopt,
                 "Unknown list argument: --since2024-01-01T00:00:00Z"},
        ArgsCase{
            {"--since ", "2024-01-01T00:00:00Z"}, std::nullopt, "Unknown list argument: --since "},
        ArgsCase{{""}, std::nullopt, "Unknown list argument: "},
        ArgsCase{{"--since", "2024-03-01"},
                 std::nullopt,
                 "Invalid ISO timestamp for --since: 2024-03-01"},
        ArgsCase{{"--since", "2024-03-01T12:00:00"},
                 std::nullopt,
                 "Invalid ISO timestamp for --since: 2024-03-01T12:00:00"},
        ArgsCase{{"--since", "2024-03-01 12:00:00.322004+00:00"},
                 std::nullopt,
                 "Invalid ISO timestamp for --since: 2024-03-01 12:00:00.322004+00:00"},
        ArgsCase{{"--since=2024-03-01T12:00:00.1234567890Z"},
                 std::nullopt,
                 "Invalid ISO timestamp for --since: 2024-03-01T12:00:00.1234567890Z"},
        ArgsCase{{"--since", " 2024-03-01T12:00:00Z"},
                 std::nullopt,
                 "Invalid ISO timestamp for --since:  2024-03-01T12:00:00Z"}));

}  // namespace
}  // namespace kel::list
