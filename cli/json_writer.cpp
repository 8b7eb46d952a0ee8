#include "cli/json_writer.h"

#include <array>

#include "text/utf8.h"

namespace kel::cli {

namespace {

// The bytes that end a run of plain ASCII: those JSON escapes, and those of characters beyond
// ASCII.
constexpr std::array<bool, 256> kEndsPlainRun = [] {
  std::array<bool, 256> ends{};
  for (std::size_t byte = 0; byte < ends.size(); ++byte) {
    ends[byte] = byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
  }
  return ends;
}();

}  // namespace

void JsonObjectWriter::addText(std::string_view key, std::string_view value) {
  addKey(key);
  appendString(value);
}

void JsonObjectWriter::addInteger(std::string_view key, std::int64_t value) {
  addKey(key);
  json_ += std::to_string(value);
}

std::string JsonObjectWriter::finish() {
  json_ += '}';
  return std::move(json_);
}

void JsonObjectWriter::addKey(std::string_view key) {
  json_ += first_ ? "\"" : ",\"";
  first_ = false;
  json_ += key;
  json_ += "\":";
}

void JsonObjectWriter::appendString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  json_ += '"';
  // Runs of characters that need no escape are copied whole. Most texts are ASCII, and only
  // those that are not need the UTF-8 check.
  bool ascii = true;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (!kEndsPlainRun[byte]) continue;
    if (byte >= 0x80) {
      ascii = false;
      continue;
    }
    json_.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        json_ += "\\\"";
        break;
      case '\\':
        json_ += "\\\\";
        break;
      case '\n':
        json_ += "\\n";
        break;
      case '\r':
        json_ += "\\r";
        break;
      case '\t':
        json_ += "\\t";
        break;
      case '\b':
        json_ += "\\b";
        break;
      case '\f':
        json_ += "\\f";
        break;
      default:
        json_ += "\\u00";
        json_ += kHex[(c >> 4) & 0xF];
        json_ += kHex[c & 0xF];
    }
  }
  json_.append(text.substr(plain));
  json_ += '"';
  if (!ascii && !text::isValidUtf8(text)) ok_ = false;
}

}  // namespace kel::cli
