// What every format date reader must hold to on any input, checked by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_readers.h"

namespace kel::folderlib::parsers {

inline int fuzzFormatReader(DateFormat format, const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  MemoryBytes source(std::as_bytes(std::span(data, size)));
  const FormatDate date = readFormatDate(source, format);
  if (!date.hasDate()) return 0;
  // A found date is a real calendar date and time of day with a sane offset.
  const WallTime& wall = date.date();
  const int y = static_cast<int>(wall.day.year());
  if (!wall.day.ok() || y < 1 || y > 9999) __builtin_trap();
  if (wall.timeOfDay < microseconds{0} || wall.timeOfDay >= hours{24} + seconds{1}) {
    __builtin_trap();
  }
  if (wall.utcOffset && (*wall.utcOffset <= -hours{24} || *wall.utcOffset >= hours{24})) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace kel::folderlib::parsers
