#include "list/timestamp.h"

#include <cstdio>

namespace kel::list {

namespace {

using namespace std::chrono;

// Reads fixed-width fields of a text from left to right.
class FieldReader {
 public:
  // Holds a view only, so the text must outlive the reader.
  explicit FieldReader(std::string_view text) : text_(text) {}

  bool atEnd() const { return position_ == text_.size(); }

  // Moves on only when the character matches, which lets readZone try 'Z', '+' and '-' in turn at
  // the same position.
  bool literal(char c) {
    if (position_ >= text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }

  // Exactly count ASCII digits.
  std::optional<int> number(std::size_t count) {
    // position_ never passes the end, so the subtraction cannot wrap around.
    if (text_.size() - position_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[position_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    position_ += count;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// "Z" (or "z") or a signed "hh:mm" offset east of UTC, to the end of the text.
std::optional<minutes> readZone(FieldReader& reader) {
  if (reader.literal('Z') || reader.literal('z')) {
    return reader.atEnd() ? std::optional(minutes{0}) : std::nullopt;
  }
  int sign = 0;
  if (reader.literal('+')) {
    sign = 1;
  } else if (reader.literal('-')) {
    sign = -1;
  } else {
    return std::nullopt;
  }
  const auto hh = reader.number(2);
  if (!hh || !reader.literal(':')) return std::nullopt;
  const auto mm = reader.number(2);
  if (!mm || !reader.atEnd() || *hh > 23 || *mm > 59) return std::nullopt;
  return sign * (hours{*hh} + minutes{*mm});
}

// After a ".", one to nine digits of a second, as nanoseconds.
std::optional<nanoseconds> readFraction(FieldReader& reader) {
  std::int64_t value = 0;
  int digits = 0;
  while (digits < 9) {
    const auto digit = reader.number(1);
    if (!digit) break;
    value = value * 10 + *digit;
    ++digits;
  }
  if (digits == 0 || reader.number(1)) return std::nullopt;
  for (int i = digits; i < 9; ++i) value *= 10;
  return nanoseconds{value};
}

}  // namespace

std::optional<photos::FineInstant> readTimestamp(std::string_view text) {
  FieldReader reader(text);
  const auto y = reader.number(4);
  if (!y || !reader.literal('-')) return std::nullopt;
  const auto mo = reader.number(2);
  if (!mo || !reader.literal('-')) return std::nullopt;
  const auto d = reader.number(2);
  if (!d || !(reader.literal('T') || reader.literal('t'))) return std::nullopt;
  const auto h = reader.number(2);
  if (!h || !reader.literal(':')) return std::nullopt;
  const auto mi = reader.number(2);
  if (!mi || !reader.literal(':')) return std::nullopt;
  const auto s = reader.number(2);
  if (!s) return std::nullopt;
  nanoseconds fraction{0};
  if (reader.literal('.')) {
    const auto read = readFraction(reader);
    if (!read) return std::nullopt;
    fraction = *read;
  }
  const auto offset = readZone(reader);
  if (!offset) return std::nullopt;

  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  // The offset is whole minutes, so the part below a microsecond is the fraction's alone.
  const photos::Instant microsecond = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} +
                                      duration_cast<microseconds>(fraction) - *offset;
  return photos::FineInstant{microsecond, static_cast<std::int32_t>(fraction.count() % 1000)};
}
std::string writeTimestamp(photos::Instant instant) {
  const auto ms = floor<milliseconds>(instant);
  const auto dayStart = floor<days>(ms);
  // The calendar repeats every 400 years (146097 days). Converting a day of the first cycle after
  // the epoch keeps chrono's year type within its range for every instant.
  constexpr days kCycle{146097};
  auto cycles = dayStart.time_since_epoch() / kCycle;
  if (dayStart.time_since_epoch() % kCycle < days{0}) --cycles;
  const year_month_day date{dayStart - cycles * kCycle};
  const long long yearNumber = static_cast<int>(date.year()) + 400LL * cycles;
  const hh_mm_ss time{ms - dayStart};

  if (yearNumber >= 0 && yearNumber <= 9999) {
    // The usual case, without the cost of snprintf on every record.
    std::string text = "0000-00-00T00:00:00.000Z";
    auto put = [&text](std::size_t at, long long value, std::size_t width) {
      for (std::size_t i = width; i-- > 0; value /= 10)
        text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, yearNumber, 4);
    put(5, static_cast<unsigned>(date.month()), 2);
    put(8, static_cast<unsigned>(date.day()), 2);
    put(11, time.hours().count(), 2);
    put(14, time.minutes().count(), 2);
    put(17, time.seconds().count(), 2);
    put(20, time.subseconds().count(), 3);
    return text;
  }
  char text[64];
  const char* sign = yearNumber < 0 ? "-" : yearNumber > 9999 ? "+" : "";
  std::snprintf(text, sizeof text, "%s%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", sign,
                yearNumber < 0 ? -yearNumber : yearNumber, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

}  // namespace kel::list
