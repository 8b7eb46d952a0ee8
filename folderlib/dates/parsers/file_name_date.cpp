#include "folderlib/dates/parsers/file_name_date.h"

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;

enum class NameZone { local, utc };

// A naming scheme: a prefix, then a layout where Y is a 4-digit year, M, D, h, m and s are two
// digits each, f three digits of milliseconds, and any other character stands for itself. A
// layout ending in a digit field must not be followed by another digit, so that a longer run of
// digits is never read as a date.
struct NamePattern {
  std::string_view prefix;
  std::string_view layout;
  NameZone zone = NameZone::local;
  bool dayOnly = false;
};

// More specific layouts come before the ones they extend.
constexpr NamePattern kPatterns[] = {
    {"PXL_", "YMD_hmsf", NameZone::utc},
    {"PXL_", "YMD_hms", NameZone::utc},
    {"IMG_", "YMD_hmsf"},
    {"IMG_", "YMD_hms"},
    {"VID_", "YMD_hmsf"},
    {"VID_", "YMD_hms"},
    {"MVIMG_", "YMD_hms"},
    {"PANO_", "YMD_hms"},
    {"", "YMD_hms"},
    {"Screenshot_", "YMD-hms"},
    {"Screenshot_", "Y-M-D-h-m-s"},
    {"Screenshot ", "Y-M-D at h.m.s"},
    {"Screenshot from ", "Y-M-D h-m-s"},
    {"", "Y-M-D h.m.s"},
    {"signal-", "Y-M-D-hms"},
    {"signal-", "Y-M-D-h-m-s"},
    {"photo_", "Y-M-D_h-m-s"},
    {"video_", "Y-M-D_h-m-s"},
    {"IMG-", "YMD-WA", NameZone::local, true},
    {"VID-", "YMD-WA", NameZone::local, true},
    {"STK-", "YMD-WA", NameZone::local, true},
};

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int fieldWidth(char field) {
  switch (field) {
    case 'Y':
      return 4;
    case 'f':
      return 3;
    case 'M':
    case 'D':
    case 'h':
    case 'm':
    case 's':
      return 2;
    default:
      return 0;
  }
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 12, minute = 0, second = 0, millisecond = 0;
};

int* slotOf(Fields& fields, char field) {
  switch (field) {
    case 'Y':
      return &fields.year;
    case 'M':
      return &fields.month;
    case 'D':
      return &fields.day;
    case 'h':
      return &fields.hour;
    case 'm':
      return &fields.minute;
    case 's':
      return &fields.second;
    default:
      return &fields.millisecond;
  }
}

// The fields of `name` when it starts with the pattern (letters compared without case).
std::optional<Fields> match(const NamePattern& pattern, std::string_view name) {
  if (name.size() < pattern.prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < pattern.prefix.size(); ++i) {
    if (lowered(name[i]) != lowered(pattern.prefix[i])) return std::nullopt;
  }
  Fields fields;
  std::size_t pos = pattern.prefix.size();
  for (const char field : pattern.layout) {
    const int width = fieldWidth(field);
    if (width == 0) {
      if (pos >= name.size() || lowered(name[pos]) != lowered(field)) return std::nullopt;
      ++pos;
      continue;
    }
    if (name.size() - pos < static_cast<std::size_t>(width)) return std::nullopt;
    int value = 0;
    for (int i = 0; i < width; ++i, ++pos) {
      if (!isDigit(name[pos])) return std::nullopt;
      value = value * 10 + (name[pos] - '0');
    }
    *slotOf(fields, field) = value;
  }
  if (fieldWidth(pattern.layout.back()) != 0 && pos < name.size() && isDigit(name[pos])) {
    return std::nullopt;
  }
  return fields;
}

}  // namespace

std::optional<WallTime> fileNameDate(std::string_view name, system_clock::time_point now) {
  for (const NamePattern& pattern : kPatterns) {
    const auto fields = match(pattern, name);
    if (!fields) continue;
    const year_month_day day{year{fields->year}, month{static_cast<unsigned>(fields->month)},
                             std::chrono::day{static_cast<unsigned>(fields->day)}};
    if (fields->year < 1990 || !day.ok() || fields->hour > 23 || fields->minute > 59 ||
        fields->second > 59) {
      return std::nullopt;
    }
    WallTime wall;
    wall.day = day;
    wall.timeOfDay = hours{fields->hour} + minutes{fields->minute} + seconds{fields->second} +
                     milliseconds{fields->millisecond};
    if (pattern.zone == NameZone::utc) wall.utcOffset = minutes{0};
    // Without a zone the time is that of some place on earth, at most 14 hours ahead of UTC.
    // Compared in microseconds: nanoseconds since the epoch overflow after the year 2262.
    const auto latest =
        time_point_cast<microseconds>(now) + (wall.utcOffset ? hours{0} : hours{14});
    if (sys_days{day} + wall.timeOfDay > latest) return std::nullopt;
    return wall;
  }
  return std::nullopt;
}

}  // namespace kel::folderlib::parsers
