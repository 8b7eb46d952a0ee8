/*
 * Turns date texts from metadata into calendar values and then into capture times. The parsers
 * trim the text and move one position through it from left to right, giving up at the first part
 * that does not fit; a fraction or offset found after the time goes to the parser that also serves
 * such texts on their own. Only the last step decides between an instant and a wall-clock time.
 */
#include "folderlib/dates/parsers/date_text.h"

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;

std::string_view trimmed(std::string_view text) {
  // The length is given because the set itself contains a NUL, at which a plain literal would end.
  constexpr std::string_view kBlank(" \t\r\n\0", 5);
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos` and advances past them.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // Needs pos <= text.size(); the unsigned subtraction would wrap otherwise. On failure pos stays
  // where it was.
  if (text.size() - pos < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool consume(std::string_view text, std::size_t& pos, char expected) {
  if (pos < text.size() && text[pos] == expected) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::optional<minutes> parseUtcOffset(std::string_view text) {
  text = trimmed(text);
  if (text == "Z" || text == "z") return minutes{0};
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  std::size_t pos = 1;
  const auto hours = digits(text, pos, 2);
  if (!hours) return std::nullopt;
  int mins = 0;
  if (pos < text.size()) {
    consume(text, pos, ':');
    const auto m = digits(text, pos, 2);
    // A colon must be followed by two digits and nothing else, so "+02:" and "+02:0" are refused.
    if (!m || pos != text.size()) return std::nullopt;
    mins = *m;
  }
  if (*hours > 23 || mins > 59) return std::nullopt;
  const minutes offset{*hours * 60 + mins};
  // The sign covers hours and minutes together: "-05:30" is -(5 * 60 + 30) = -330 minutes.
  return text[0] == '-' ? -offset : offset;
}

std::optional<milliseconds> parseSubSeconds(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    // Digits after the third are checked but not added, so a long fraction cannot overflow:
    // "955677" gives 955.
    if (i < 3) value = value * 10 + (text[i] - '0');
  }
  // Scales short fractions up to milliseconds: "9" becomes 90, then 900.
  for (std::size_t i = text.size(); i < 3; ++i) value *= 10;
  return milliseconds{value};
}

std::optional<WallTime> parseDateText(std::string_view text) {
  text = trimmed(text);
  std::size_t pos = 0;
  const auto y = digits(text, pos, 4);
  if (!y || pos >= text.size()) return std::nullopt;
  // The second separator must equal the first, so "2007:02-22" is refused.
  const char dateSeparator = text[pos];
  if (dateSeparator != ':' && dateSeparator != '-') return std::nullopt;
  ++pos;
  const auto mo = digits(text, pos, 2);
  if (!mo || !consume(text, pos, dateSeparator)) return std::nullopt;
  const auto d = digits(text, pos, 2);
  if (!d) return std::nullopt;
  WallTime result;
  result.day = year{*y} / month{static_cast<unsigned>(*mo)} / day{static_cast<unsigned>(*d)};
  // ok() rejects days such as 30 February, but year 0 is valid to chrono and needs its own test.
  if (!result.day.ok() || *y == 0) return std::nullopt;
  if (pos == text.size()) {
    result.hasTime = false;
    return result;
  }
  if (!consume(text, pos, ' ') && !consume(text, pos, 'T')) return std::nullopt;
  const auto h = digits(text, pos, 2);
  if (!h || !consume(text, pos, ':')) return std::nullopt;
  const auto mi = digits(text, pos, 2);
  if (!mi) return std::nullopt;
  int s = 0;
  if (consume(text, pos, ':')) {
    const auto parsed = digits(text, pos, 2);
    if (!parsed) return std::nullopt;
    s = *parsed;
  }
  // 60 is a leap second; it counts as the first second of the next minute.
  if (*h > 23 || *mi > 59 || s > 60) return std::nullopt;
  result.timeOfDay = hours{*h} + minutes{*mi} + seconds{s};
  if (consume(text, pos, '.') || consume(text, pos, ',')) {
    const std::size_t start = pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    // A point or comma with no digits after it yields an empty text here, which makes the whole
    // date malformed.
    const auto fraction = parseSubSeconds(text.substr(start, pos - start));
    if (!fraction) return std::nullopt;
    result.timeOfDay += *fraction;
  }
  if (pos < text.size()) {
    result.utcOffset = parseUtcOffset(text.substr(pos));
    if (!result.utcOffset) return std::nullopt;
  }
  return result;
}

CaptureTime captureTimeOf(const WallTime& time) {
  const auto wall = sys_days{time.day}.time_since_epoch() + time.timeOfDay;
  // An offset of zero still counts as a stated zone. 06:51:47 at +02:00 is 04:51:47 UTC.
  if (time.utcOffset) return CaptureTime::instant(photos::Instant{wall - *time.utcOffset});
  return CaptureTime::wallClock(wall);
}

}  // namespace kel::folderlib::parsers
