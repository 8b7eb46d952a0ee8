#include "text/utf8.h"

#include <cstdint>

namespace kel::text {

namespace {

// Length of the well-formed sequence starting at bytes[i], or 0 when none starts there. The
// ranges are those of the Unicode standard's table of well-formed byte sequences.
std::size_t sequenceLength(std::string_view bytes, std::size_t i, std::size_t* validPrefix) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t lead = byte(i);
  *validPrefix = 0;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) return 0;
    const std::uint8_t next = byte(i + k);
    const std::uint8_t min = k == 1 ? low : 0x80;
    const std::uint8_t max = k == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    *validPrefix = k;
  }
  return length;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view bytes, std::size_t i) {
  std::size_t prefix = 0;
  return sequenceLength(bytes, i, &prefix);
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && static_cast<std::uint8_t>(bytes[i]) < 0x80) ++i;
  while (i < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t length = sequenceLength(bytes, i, &prefix);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string toValidUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t prefix = 0;
    const std::size_t length = sequenceLength(bytes, i, &prefix);
    if (length == 0) {
      // One replacement for the lead byte and the continuation bytes that fitted it.
      out += "\xEF\xBF\xBD";
      i += prefix + 1;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace kel::text
