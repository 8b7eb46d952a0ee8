// A reversible form of byte strings (file names) as valid UTF-8, for ids and names in output.
//
// Each byte that is not part of a well-formed UTF-8 sequence becomes the private-use code point
// U+10FE00 + byte (U+10FE80 to U+10FEFF, as bytes are 0x80 or more there): plane 16, which real
// names almost never use, clear of surrogates (which JSON tools replace) and of the
// noncharacters U+10FFFE and U+10FFFF. A well-formed sequence is kept as it is, except one for a
// code point of that same range: its four bytes are escaped one by one as if they were invalid,
// so that an escape read back always means a raw byte. Reading back therefore gives the
// original bytes, which makes the form unique per byte string; names that are valid UTF-8 and
// hold none of those 128 code points keep their bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kel::text {

// The bytes as valid UTF-8 (never a surrogate), with invalid bytes escaped as above.
std::string escapeInvalidBytes(std::string_view bytes);

// The bytes whose escaped form is text, or nullopt when text is no such form: not valid
// UTF-8, or not what escapeInvalidBytes gives for the bytes it stands for (an escape of a byte
// that belongs to a well-formed sequence, or an unescaped code point of the escape range).
std::optional<std::string> unescapeInvalidBytes(std::string_view text);

}  // namespace kel::text
