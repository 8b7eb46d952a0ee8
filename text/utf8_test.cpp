/*
 * Runs a table of byte strings through the validity check and the repair, comparing both with
 * expected results and then checking the repaired text again.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace kel::text {
namespace {

struct Utf8Case {
  std::string input;
  bool valid;
  // Equals input when valid is true, since repair must leave well-formed text unchanged.
  std::string repaired;
};

TEST(Utf8, ChecksAndRepairsByteSequences) {
  const std::string fffd = "\xEF\xBF\xBD";
  // "a\xFF" and "b" are separate literals because a hex escape would otherwise take the b as
  // another digit. ED cannot be followed by A0, so ED A0 80 yields three replacements, while E2 82
  // is a proper prefix and yields one.
  const Utf8Case cases[] = {
      {"", true, ""},
      {"IMG_0001.HEIC", true, "IMG_0001.HEIC"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", true,
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"a\xFF"
       "b",
       false, "a" + fffd + "b"},
      {"\xC3", false, fffd},                                   // truncated at the end
      {"\xC0\xAF", false, fffd + fffd},                        // overlong "/"
      {"\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate half
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\xE2\x82"
       "x",
       false, fffd + "x"},  // one replacement for a cut sequence
      {"\xF0\x9F\x93", false, fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.input), c.valid) << c.input;
    EXPECT_EQ(toValidUtf8(c.input), c.repaired) << c.input;
    EXPECT_TRUE(isValidUtf8(toValidUtf8(c.input)));
  }
}

}  // namespace
}  // namespace kel::text
