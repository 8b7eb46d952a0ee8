#include "folderlib/dates/parsers/asf_date.h"

#include <array>
#include <cstring>

#include "folderlib/dates/parsers/placeholder_time.h"

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;

using Guid = std::array<std::byte, 16>;

constexpr Guid guid(const unsigned char (&bytes)[16]) {
  Guid value{};
  for (std::size_t i = 0; i < 16; ++i) value[i] = std::byte{bytes[i]};
  return value;
}

// GUIDs as they are stored (the first three fields little-endian).
constexpr unsigned char kHeaderBytes[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kFilePropertiesBytes[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr std::uint64_t kMaxObjects = 256;
constexpr std::uint64_t kBroadcastFlag = 0x1;
// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeToUnix = 116444736000000000;

}  // namespace

FormatDate readAsfDate(ByteSource& source) {
  ByteCursor cursor(source, 0, source.size());
  Guid id{};
  cursor.bytes(id);
  const auto headerSize = cursor.le(8);
  const auto objects = cursor.le(4);
  cursor.skip(2);
  if (!cursor.ok() || id != guid(kHeaderBytes) || objects > kMaxObjects ||
      headerSize < cursor.position()) {
    return FormatDate::undetermined();
  }
  // A cut file: look at the part of the header there is.
  const std::uint64_t headerEnd = std::min(headerSize, source.size());
  std::uint64_t offset = cursor.position();
  for (std::uint64_t i = 0; i < objects; ++i) {
    ByteCursor object(source, offset, headerEnd);
    object.bytes(id);
    const auto size = object.le(8);
    if (!object.ok() || size < 24 || size > headerEnd - offset) return FormatDate::undetermined();
    if (id == guid(kFilePropertiesBytes)) {
      object.skip(16 + 8);  // file id, file size
      const auto created = object.le(8);
      object.skip(8 + 8 + 8 + 8);  // packets, play and send duration, preroll
      const auto flags = object.le(4);
      if (!object.ok()) return FormatDate::undetermined();
      if (created == 0 || (flags & kBroadcastFlag) != 0) return FormatDate::none();
      const microseconds sinceUnix{static_cast<std::int64_t>(created / 10) - kFileTimeToUnix / 10};
      // Beyond year 9999, or next to the 1601 epoch: a filler, not a date.
      if (sinceUnix > seconds{kLatestUnixSeconds} ||
          isPlaceholderTime(ContainerClock::asf, sinceUnix)) {
        return FormatDate::none();
      }
      return FormatDate::found(utcWallTime(sys_time<microseconds>(sinceUnix)));
    }
    offset += size;
  }
  return FormatDate::undetermined();
}

}  // namespace kel::folderlib::parsers
