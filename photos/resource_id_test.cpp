/*
 * Checks id parsing against a table of well-formed and malformed ids, then checks that built ids
 * have the plain form and parse back to the same parts. The table covers where the split falls,
 * which signs and digits are accepted, and the edges of the 64-bit range.
 */
#include "photos/resource_id.h"

#include <gtest/gtest.h>

namespace kel::photos {
namespace {

using Outcome = ParsedResourceId::Outcome;

struct ParseCase {
  const char* id;
  Outcome outcome;
  // The defaults let cases that expect a failure leave both fields out; they are compared only for
  // ok.
  const char* localIdentifier = "";
  std::int64_t index = 0;
};

// PrintToString quotes and escapes the id, which keeps trailing spaces and non-ASCII bytes visible
// in a failure message.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.id); }

class ParseResourceIdTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResourceIdTest, SplitsAtTheLastSlashAndReadsASignedDecimalIndex) {
  const auto& param = GetParam();
  const auto parsed = parseResourceId(param.id);
  EXPECT_EQ(parsed.outcome, param.outcome);
  if (param.outcome == Outcome::ok) {
    EXPECT_EQ(parsed.localIdentifier, param.localIdentifier);
    EXPECT_EQ(parsed.resourceIndex, param.index);
  }
}

// 9223372036854775808 is one above the largest index and fails as overflow, while
// -9223372036854775808 fits in 64 bits and fails only for being negative. The long run of zeros
// before the maximum shows that the value counts, not the number of digits. In "X//1" the last
// slash splits, which leaves "X/" as the identifier.
INSTANTIATE_TEST_SUITE_P(
    Ids, ParseResourceIdTest,
    ::testing::Values(
        ParseCase{"abc", Outcome::noSlash}, ParseCase{"", Outcome::noSlash},
        ParseCase{"/0", Outcome::invalid}, ParseCase{"X/", Outcome::invalid},
        ParseCase{"/", Outcome::invalid}, ParseCase{"X/1.0", Outcome::invalid},
        ParseCase{"X/1a", Outcome::invalid}, ParseCase{"X/0x1", Outcome::invalid},
        ParseCase{"X/+", Outcome::invalid}, ParseCase{"X/-", Outcome::invalid},
        ParseCase{"X/--1", Outcome::invalid}, ParseCase{"X/+-1", Outcome::invalid},
        ParseCase{"X/-1", Outcome::invalid}, ParseCase{"X/ 1", Outcome::invalid},
        ParseCase{"X/1 ", Outcome::invalid}, ParseCase{"X/\xd9\xa1", Outcome::invalid},
        ParseCase{"X/9223372036854775808", Outcome::invalid},
        ParseCase{"X/-9223372036854775808", Outcome::invalid},
        ParseCase{"X/99999999999999999999", Outcome::invalid},
        ParseCase{"X/9223372036854775807", Outcome::ok, "X", INT64_MAX},
        ParseCase{"A/B/C/2", Outcome::ok, "A/B/C", 2}, ParseCase{"A/B/C/x", Outcome::invalid},
        ParseCase{"X//1", Outcome::ok, "X/", 1}, ParseCase{"X/-0", Outcome::ok, "X", 0},
        ParseCase{"X/000", Outcome::ok, "X", 0}, ParseCase{"X/+07", Outcome::ok, "X", 7},
        ParseCase{"X/+1", Outcome::ok, "X", 1}, ParseCase{"X/01", Outcome::ok, "X", 1},
        ParseCase{"X/00000000000000000000009223372036854775807", Outcome::ok, "X", INT64_MAX}));

TEST(MakeResourceIdTest, PlainDecimalIndexAfterTheWholeIdentifierAndReadsBack) {
  EXPECT_EQ(makeResourceId("X", 0), "X/0");
  EXPECT_EQ(makeResourceId("X", 10), "X/10");
  EXPECT_EQ(makeResourceId("A/B/C", 1), "A/B/C/1");
  // Identifiers with slashes, even one ending in digits such as "12AB-34/L0/001", must come back
  // whole, because only the last slash belongs to the id format.
  for (const char* identifier : {"X", "A/B/C", "12AB-34/L0/001", "a b"}) {
    for (std::size_t index : {0, 1, 9, 10, 123}) {
      const auto parsed = parseResourceId(makeResourceId(identifier, index));
      ASSERT_EQ(parsed.outcome, Outcome::ok);
      EXPECT_EQ(parsed.localIdentifier, identifier);
      EXPECT_EQ(parsed.resourceIndex, static_cast<std::int64_t>(index));
    }
  }
}

}  // namespace
}  // namespace kel::photos
