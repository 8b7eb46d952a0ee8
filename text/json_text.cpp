/*
 * Escapes text for JSON in one pass, with a table picking out the bytes to replace. File names go
 * through escapeInvalidBytes first; since the table marks only ASCII bytes, the multi-byte
 * sequences then pass through whole.
 */
#include "text/json_text.h"

#include <array>

#include "text/escaped_bytes.h"

namespace kel::text {

namespace {

// The bytes that JSON escapes.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> escaped{};
  for (std::size_t byte = 0; byte < escaped.size(); ++byte) {
    escaped[byte] = byte < 0x20 || byte == '"' || byte == '\\';
  }
  return escaped;
}();

}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Runs of characters that need no escape are copied whole.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
    if (!kEscaped[static_cast<unsigned char>(c)]) continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[(c >> 4) & 0xF];
        out += kHex[c & 0xF];
    }
  }
  // After an escape at the very end, plain equals text.size() and this appends nothing.
  out.append(text.substr(plain));
}

std::string nameAsInRecords(std::string_view bytes) {
  std::string shown;
  appendJsonEscaped(shown, escapeInvalidBytes(bytes));
  return shown;
}

}  // namespace kel::text
