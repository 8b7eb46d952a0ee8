/*
 * Appends members to one string, with addKey placing the separators; appendString clears ok_ for
 * text that is not UTF-8 but still appends it, so callers must check ok().
 */
#include "output/json_writer.h"

#include "text/json_text.h"
#include "text/utf8.h"

namespace kel::output {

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
  // Only later members get a leading comma: {"id":"X","size":5}.
  json_ += first_ ? "\"" : ",\"";
  first_ = false;
  json_ += key;
  json_ += "\":";
}

void JsonObjectWriter::appendString(std::string_view text) {
  json_ += '"';
  text::appendJsonEscaped(json_, text);
  json_ += '"';
  // Most texts are ASCII, and only those that are not need the UTF-8 check.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (!text::isValidUtf8(text)) ok_ = false;
      break;
    }
  }
}

}  // namespace kel::output
