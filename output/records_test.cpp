/*
 * Pins the exact bytes that encodeRecord gives for the three record types. One table of texts runs
 * through every record, so a difference in escaping between them would show. Separate tests cover
 * texts that must yield nullopt, and the optional size at the limits of its range.
 */
#include "output/records.h"

#include <gtest/gtest.h>

namespace kel::output {
namespace {

struct TextCase {
  const char* name;
  // A std::string rather than a C string, so that the "nul" case can carry a zero byte by giving
  // its length, 3.
  std::string text;
  std::string json;  // the JSON string the text becomes
};

class TextEncodingTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextEncodingTest, EveryRecordEncodesTextsAlike) {
  const auto& param = GetParam();
  EXPECT_EQ(encodeRecord(ExportOutput{param.text}), R"({"path":)" + param.json + "}");
  EXPECT_EQ(encodeRecord(AuthOutput{param.text}), R"({"status":)" + param.json + "}");
  // The text goes into the first member and one in the middle, so its closing quote is checked
  // against the members that follow. The empty size must leave no trace.
  const auto item = encodeRecord(ListItem{param.text, "a", "photo", param.text, "c", "m", {}});
  EXPECT_EQ(item, R"({"id":)" + param.json + R"(,"assetId":"a","type":"photo","filename":)" +
                      param.json + R"(,"created":"c","modified":"m"})");
  // Stops the test when there is no value, because the checks below dereference item.
  ASSERT_TRUE(item);
  // A raw line feed inside a record would split it in two on output, where each record is one
  // line.
  EXPECT_EQ(item->find('\n'), std::string::npos);
  // The cast matters where char is signed: the byte 0xc3 would otherwise compare as negative and
  // fail the check.
  for (const char c : *item) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextEncodingTest,
    ::testing::Values(TextCase{"empty", "", R"("")"},
                      TextCase{"slashes", "/tmp/out/a.jpg", R"("/tmp/out/a.jpg")"},
                      TextCase{"quote", "say \"hi\"", R"("say \"hi\"")"},
                      TextCase{"backslash", "C:\\dir\\f", R"("C:\\dir\\f")"},
                      TextCase{"lineFeed", "two\nlines", R"("two\nlines")"},
                      TextCase{"carriageReturn", "a\rb", R"("a\rb")"},
                      TextCase{"tab", "a\tb", R"("a\tb")"},
                      TextCase{"backspaceFormFeed", "\b\f", R"("\b\f")"},
                      TextCase{"nul", std::string("a\0b", 3), R"("a\u0000b")"},
                      TextCase{"controls", "\x01\x1f\x1b", R"("\u0001\u001f\u001b")"},
                      TextCase{"delete", "\x7f", "\"\x7f\""},
                      TextCase{"nonAscii", "caf\xc3\xa9 \xf0\x9f\x93\xb7",
                               "\"caf\xc3\xa9 \xf0\x9f\x93\xb7\""},
                      TextCase{"lineSeparator", "\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
                      TextCase{"nonAsciiAmongEscapes", "\"\xc3\xa9\n\xf0\x9f\x93\xb7\\",
                               "\"\\\"\xc3\xa9\\n\xf0\x9f\x93\xb7\\\\\""}),
    [](const auto& info) { return info.param.name; });

TEST(RecordEncodingTest, TextThatIsNotUtf8HasNoEncoding) {
  // In order: a byte UTF-8 never uses, a sequence cut short, an overlong "/", a surrogate
  // (U+D800), a value past U+10FFFF, and bad bytes after an escaped or a valid non-ASCII
  // character.
  for (const std::string bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                "\n\xff\"", "\xc3\xa9\t\xe9"}) {
    EXPECT_EQ(encodeRecord(AuthOutput{bad}), std::nullopt);
    EXPECT_EQ(encodeRecord(ExportOutput{"/tmp/" + bad}), std::nullopt);
    EXPECT_EQ(encodeRecord(ListItem{"X/0", "X", "photo", bad, "c", "m", 5}), std::nullopt);
    EXPECT_EQ(encodeRecord(ListItem{"X/0", "X", "photo", "f", "c", bad, std::nullopt}),
              std::nullopt);
  }
}

TEST(RecordEncodingTest, SizeIsAPlainIntegerOnlyWhenPresent) {
  const ListItem base{"X/0", "X", "photo", "f.jpg", "c", "m", std::nullopt};
  const std::string prefix =
      R"({"id":"X/0","assetId":"X","type":"photo","filename":"f.jpg","created":"c","modified":"m")";
  EXPECT_EQ(encodeRecord(base), prefix + "}");
  // The 0 shows that presence decides, 1234567890123 does not fit in 32 bits, and the last two are
  // the ends of the 64-bit range.
  for (const auto& [size, text] :
       std::vector<std::pair<std::int64_t, std::string>>{{0, "0"},
                                                         {1, "1"},
                                                         {1234567890123, "1234567890123"},
                                                         {-5, "-5"},
                                                         {INT64_MAX, "9223372036854775807"},
                                                         {INT64_MIN, "-9223372036854775808"}}) {
    ListItem item = base;
    item.size = size;
    EXPECT_EQ(encodeRecord(item), prefix + R"(,"size":)" + text + "}");
  }
}

}  // namespace
}  // namespace kel::output
