#include "text/escaped_bytes.h"

#include <cstdint>

#include "text/utf8.h"

namespace kel::text {

namespace {

constexpr std::uint32_t kEscapeBase = 0x10FE00;

std::uint8_t byteAt(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// The escape range U+10FE80..U+10FEFF is exactly the four-byte forms F4 8F BA xx and F4 8F BB xx.
bool isEscapeSequence(std::string_view bytes, std::size_t i, std::size_t length) {
  return length == 4 && byteAt(bytes, i) == 0xF4 && byteAt(bytes, i + 1) == 0x8F &&
         (byteAt(bytes, i + 2) == 0xBA || byteAt(bytes, i + 2) == 0xBB);
}

void appendEscape(std::string& out, std::uint8_t byte) {
  const std::uint32_t code = kEscapeBase + byte;
  out += static_cast<char>(0xF0 | (code >> 18));
  out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (code & 0x3F));
}

// Where the first byte that needs an escape is, or bytes.size() when none does.
std::size_t firstToEscape(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (byteAt(bytes, i) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(bytes, i);
    if (length == 0 || isEscapeSequence(bytes, i, length)) return i;
    i += length;
  }
  return i;
}

}  // namespace

std::string escapeInvalidBytes(std::string_view bytes) {
  std::size_t i = firstToEscape(bytes);
  if (i == bytes.size()) return std::string(bytes);
  std::string out(bytes.substr(0, i));
  out.reserve(bytes.size() + 8);
  while (i < bytes.size()) {
    const std::size_t length = utf8SequenceLength(bytes, i);
    if (length == 0) {
      appendEscape(out, byteAt(bytes, i));
      ++i;
    } else if (isEscapeSequence(bytes, i, length)) {
      for (std::size_t k = 0; k < length; ++k) appendEscape(out, byteAt(bytes, i + k));
      i += length;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::optional<std::string> unescapeInvalidBytes(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  std::size_t i = firstToEscape(text);
  if (i == text.size()) return std::string(text);
  std::string bytes(text.substr(0, i));
  while (i < text.size()) {
    const std::size_t length = utf8SequenceLength(text, i);
    if (isEscapeSequence(text, i, length)) {
      // F4 8F gives the code point's top bits, 0x10F000.
      const std::uint32_t code =
          0x10F000 | ((byteAt(text, i + 2) & 0x3Fu) << 6) | (byteAt(text, i + 3) & 0x3Fu);
      bytes += static_cast<char>(code - kEscapeBase);
    } else {
      bytes.append(text.substr(i, length));
    }
    i += length;
  }
  // Only the form escapeInvalidBytes gives names the bytes: one text per file name.
  if (escapeInvalidBytes(bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace kel::text
