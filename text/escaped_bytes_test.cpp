/*
 * Checks that escaping bytes into UTF-8 and reading them back are exact inverses. A table fixes
 * the expected form of chosen inputs, a second test feeds texts that the escaping never produces
 * and expects them to be refused, and a random test looks for broken round trips and for two
 * inputs sharing one form. Failure messages show bytes in hex, since many of the strings are not
 * printable.
 */
#include "text/escaped_bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "text/utf8.h"

namespace kel::text {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
    out += ' ';
  }
  return out;
}

TEST(EscapedBytes, EscapesExactlyWhatIsNotPlainUtf8) {
  // For a raw byte b the code point is 0x10FE00 + b. E9 gives 10FEE9, encoded F4 8F BB A9. Bytes
  // 80 to BF have BA as third byte and C0 to FF have BB, while the fourth is 80 plus the low six
  // bits of b.
  const struct {
    std::string bytes;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"IMG_0001.HEIC", "IMG_0001.HEIC"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},          // a replacement character is an ordinary one
      {"caf\xE9.jpg", "caf\xF4\x8F\xBB\xA9.jpg"},  // Latin-1
      {"bad\xFF\xFE", "bad\xF4\x8F\xBB\xBF\xF4\x8F\xBB\xBE"},
      {"bad\xFE\xFF", "bad\xF4\x8F\xBB\xBE\xF4\x8F\xBB\xBF"},
      {"\xC3", "\xF4\x8F\xBB\x83"},                        // cut at the end
      {"\xE2\x82x", "\xF4\x8F\xBB\xA2\xF4\x8F\xBA\x82x"},  // cut before another character
      {"\xC0\xAF", "\xF4\x8F\xBB\x80\xF4\x8F\xBA\xAF"},    // overlong "/"
      {"\xED\xA0\x80", "\xF4\x8F\xBB\xAD\xF4\x8F\xBA\xA0\xF4\x8F\xBA\x80"},  // surrogate half
      // A code point of the escape range in a valid name is escaped byte by byte...
      {"\xF4\x8F\xBA\x80", "\xF4\x8F\xBB\xB4\xF4\x8F\xBA\x8F\xF4\x8F\xBA\xBA\xF4\x8F\xBA\x80"},
      {"\xF4\x8F\xBB\xBF", "\xF4\x8F\xBB\xB4\xF4\x8F\xBA\x8F\xF4\x8F\xBA\xBB\xF4\x8F\xBA\xBF"},
      // ...and its neighbours are not.
      {"\xF4\x8F\xB9\xBF", "\xF4\x8F\xB9\xBF"},
      {"\xF4\x8F\xBC\x80", "\xF4\x8F\xBC\x80"},
      {"\xF4\x8F\xBF\xBD", "\xF4\x8F\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    const std::string escaped = escapeInvalidBytes(c.bytes);
    EXPECT_EQ(hex(escaped), hex(c.escaped));
    EXPECT_TRUE(isValidUtf8(escaped));
    EXPECT_EQ(unescapeInvalidBytes(escaped), c.bytes);
  }
}

TEST(EscapedBytes, ReadsBackOnlyTheFormItGives) {
  // The first two are valid UTF-8 but decode to whole characters: the first gives C3 A9, which
  // escapes to itself and not back to this text. The last two already fail the UTF-8 check.
  for (const std::string& text : {
           std::string("\xF4\x8F\xBB\x83\xF4\x8F\xBA\xA9"),  // escapes of the valid "\xC3\xA9"
           std::string("x\xF4\x8F\xBB\xA2\xF4\x8F\xBA\x82\xF4\x8F\xBA\xAC"),  // of a valid euro
           std::string("caf\xE9"),                                            // raw bytes
           std::string("\xED\xA0\x80"),                                       // a surrogate
       }) {
    EXPECT_EQ(unescapeInvalidBytes(text), std::nullopt) << hex(text);
  }
}

// Random byte strings made of pieces that meet at every kind of boundary: ASCII, stray and
// lead bytes, well-formed sequences, and sequences in and around the escape range.
TEST(EscapedBytes, RandomByteStringsRoundTripWithoutCollisions) {
  // Fragments can join into a sequence none of them holds alone: F4 8F, then BA, then 80 make up a
  // code point of the escape range, which must be escaped byte by byte.
  const std::string pieces[] = {"a",
                                "/",
                                ".",
                                "\x80",
                                "\xBF",
                                "\xC0",
                                "\xC3",
                                "\xE2",
                                "\xED",
                                "\xF0",
                                "\xF4",
                                "\x8F",
                                "\xBA",
                                "\xBB",
                                "\xFE",
                                "\xFF",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x93\xB7",
                                "\xEF\xBF\xBD",
                                "\xF4\x8F\xBA\x80",
                                "\xF4\x8F\xBB\xBF",
                                "\xF4\x8F\xB9\xBF",
                                "\xF4\x8F"};
  // The fixed seed lets a failing round be repeated with the same standard library.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 6);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::map<std::string, std::string> seen;  // escaped form -> bytes
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    // Counting down mixes both sources: length 4 gives a piece, an arbitrary byte, then two
    // pieces. Length 0 tests the empty string.
    for (int n = length(random); n > 0; --n) {
      if (n % 3 == 0) {
        bytes += static_cast<char>(anyByte(random));
      } else {
        bytes += pieces[pick(random)];
      }
    }
    const std::string escaped = escapeInvalidBytes(bytes);
    ASSERT_TRUE(isValidUtf8(escaped)) << hex(bytes);
    ASSERT_EQ(unescapeInvalidBytes(escaped), bytes) << hex(bytes);
    // emplace keeps an existing entry, so where then points to the earlier bytes. Drawing the same
    // bytes twice is fine; different bytes with one escaped form are a collision.
    const auto [where, added] = seen.emplace(escaped, bytes);
    ASSERT_TRUE(added || where->second == bytes)
        << hex(bytes) << "and " << hex(where->second) << "share " << hex(escaped);
    // In valid UTF-8 these three bytes occur only as the start of a code point in the escape
    // range, so without them the text must come through unchanged.
    if (isValidUtf8(bytes) && bytes.find("\xF4\x8F\xBA") == std::string::npos &&
        bytes.find("\xF4\x8F\xBB") == std::string::npos) {
      ASSERT_EQ(escaped, bytes) << hex(bytes);
    }
  }
}

}  // namespace
}  // namespace kel::text
