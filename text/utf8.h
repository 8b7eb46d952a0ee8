// UTF-8 checks and repair for texts that arrive as bytes (arguments, file names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes with each maximal ill-formed subsequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view bytes);

// The length (1 to 4) of the well-formed sequence that starts at bytes[i], or 0 when none
// starts there. i must be less than bytes.size().
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t i);

}  // namespace kel::text
