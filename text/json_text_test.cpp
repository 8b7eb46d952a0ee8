/*
 * Compares exact output for a table of file names, then checks that appending keeps what the
 * string already held.
 */
#include "text/json_text.h"

#include <gtest/gtest.h>

namespace kel::text {
namespace {

struct NameCase {
  std::string bytes;
  std::string shown;
};

class NameAsInRecordsTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameAsInRecordsTest, OneLineOfValidUtf8WithoutControlCharacters) {
  EXPECT_EQ(nameAsInRecords(GetParam().bytes), GetParam().shown);
}

// The explicit length 8 keeps the zero byte, where a plain literal would end. The lone byte E9
// becomes U+10FEE9, encoded as F4 8F BB A9. 0x7F stays as it is, being above the escaped control
// range.
INSTANTIATE_TEST_SUITE_P(
    Names, NameAsInRecordsTest,
    ::testing::Values(NameCase{"2024/Trip to Rome", "2024/Trip to Rome"},
                      NameCase{"caf\xC3\xA9", "caf\xC3\xA9"}, NameCase{"two\nlines", "two\\nlines"},
                      NameCase{"red\x1B[31mtext\r\t\b\f", "red\\u001b[31mtext\\r\\t\\b\\f"},
                      NameCase{std::string("nul\0byte", 8), "nul\\u0000byte"},
                      NameCase{"say \"cheese\" \\o/", "say \\\"cheese\\\" \\\\o/"},
                      NameCase{"caf\xE9", "caf\xF4\x8F\xBB\xA9"}, NameCase{"\x7F", "\x7F"},
                      NameCase{"", ""}));

TEST(AppendJsonEscaped, AppendsToWhatIsThere) {
  std::string out = "{\"a\":\"";
  appendJsonEscaped(out, "x\ny");
  EXPECT_EQ(out, "{\"a\":\"x\\ny");
}

}  // namespace
}  // namespace kel::text
