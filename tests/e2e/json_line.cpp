#include "tests/e2e/json_line.h"

#include <cctype>
#include <cstdio>

namespace kel::testing {

namespace {

// The lead byte carries the high bits and each following byte six more: 0xE9 becomes 0xC3 (0xC0 |
// 3) and 0xA9 (0x80 | 0x29).
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Expects i at the opening quote and, on success, leaves it just past the closing one. Appends to
// out without clearing it; after a failure both may be partly advanced, so the caller gives up on
// the line.
bool readString(const std::string& text, std::size_t& i, std::string& out) {
  if (i >= text.size() || text[i] != '"') return false;
  ++i;
  while (i < text.size() && text[i] != '"') {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    if (++i >= text.size()) return false;
    const char escape = text[i++];
    switch (escape) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex = [&](unsigned& value) {
          if (i + 4 > text.size()) return false;
          value = static_cast<unsigned>(std::stoul(text.substr(i, 4), nullptr, 16));
          i += 4;
          return true;
        };
        unsigned code = 0;
        if (!hex(code)) return false;
        if (code >= 0xD800 && code < 0xDC00 && text.compare(i, 2, "\\u") == 0) {
          i += 2;
          unsigned low = 0;
          if (!hex(low)) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
        break;
      }
      default:
        return false;
    }
  }
  // The loop also ends when the text runs out, which means the closing quote is absent.
  if (i >= text.size()) return false;
  ++i;
  return true;
}

}  // namespace

std::optional<std::map<std::string, std::string>> parseJsonObject(const std::string& line) {
  std::map<std::string, std::string> members;
  std::size_t i = 0;
  if (line.empty() || line[i++] != '{') return std::nullopt;
  // The loop below demands a key first, so the empty object is handled here and a trailing comma
  // still fails.
  if (i < line.size() && line[i] == '}')
    return i + 1 == line.size() ? std::optional(members) : std::nullopt;
  while (true) {
    std::string key, value;
    if (!readString(line, i, key) || i >= line.size() || line[i++] != ':') return std::nullopt;
    if (i < line.size() && line[i] == '"') {
      if (!readString(line, i, value)) return std::nullopt;
    } else {
      // Only digits and minus signs are taken: true leaves value empty, and 1.5 stops at the
      // point, which then fails the comma check.
      while (i < line.size() &&
             (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '-')) {
        value += line[i++];
      }
      if (value.empty()) return std::nullopt;
    }
    // emplace does not overwrite, so a repeated key rejects the whole line.
    if (!members.emplace(key, value).second) return std::nullopt;
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '}') return i + 1 == line.size() ? std::optional(members) : std::nullopt;
    if (line[i++] != ',') return std::nullopt;
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line feed adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a",
  // "" and "b".
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::optional<Millis> parseTimestamp(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  char z = 0;
  int used = 0;
  // %n stores the characters consumed but is not counted in sscanf's result, hence 8 conversions
  // for nine arguments.
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u.%3u%c%n", &year, &month, &day, &hour,
                  &minute, &second, &millis, &z, &used) != 8 ||
      z != 'Z' || used != 24) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const sys_days date = std::chrono::year(year) / month / day;
  return Millis(date) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis);
}

std::string formatTimestamp(Millis time) {
  using namespace std::chrono;
  // floor rounds down even before 1970, keeping the time of day non-negative: -1 ms becomes
  // 1969-12-31T23:59:59.999Z.
  const auto days = floor<std::chrono::days>(time);
  const year_month_day date(days);
  const hh_mm_ss clock(time - days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()),
                int(clock.subseconds().count()));
  return text;
}

}  // namespace kel::testing
