/*
 * Finds the capture date by following the four-byte offset at the file's end to the directory,
 * then to the sections listed there. readX3fDate checks each entry's bounds before using it.
 * previewTags reads image sections during that walk, while the property section is only
 * remembered, and propertyTime parses it if the preview gave no date. Both helpers report damage
 * through `broken`, because their nullopt also stands for a section that simply has nothing to
 * give; the flag must be tested before nullopt is taken as "no date".
 */
#include "folderlib/dates/parsers/x3f_date.h"

#include <array>
#include <string_view>

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;

// Bounds the directory walk when a damaged count is huge: 64 entries are accepted, 65 make the
// file undetermined.
constexpr std::uint64_t kMaxSections = 64;
constexpr std::uint64_t kMaxProperties = 1024;
constexpr std::uint32_t kJpegFormat = 18;
constexpr std::uint64_t kImageHeaderBytes = 28;

// Puts the first character in the lowest byte to match a little-endian read: "SECd" becomes
// 0x64434553. `text` must hold at least four characters.
std::uint32_t fourCc(std::string_view text) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

struct Section {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The EXIF tags of an image section that holds a JPEG; nullopt for other image sections.
std::optional<DateAnswer<ExifDateTags>> previewTags(ByteSource& source, const Section& section,
                                                    bool& broken) {
  ByteCursor cursor(source, section.offset, section.offset + section.length);
  const auto magic = cursor.le(4);
  cursor.skip(4);  // version
  cursor.skip(4);  // image type
  const auto format = cursor.le(4);
  if (!cursor.ok() || magic != fourCc("SECi")) {
    broken = true;
    return std::nullopt;
  }
  if (format != kJpegFormat) return std::nullopt;
  // The four fields read so far take 16 bytes; the JPEG starts only after the whole 28-byte
  // header.
  cursor.seek(section.offset + kImageHeaderBytes);
  std::array<std::byte, kExifPrefixBytes> buffer;
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(cursor.remaining(), buffer.size()));
  if (!cursor.bytes(std::span(buffer.data(), length))) {
    broken = true;
    return std::nullopt;
  }
  return readExifDateTags(std::span<const std::byte>(buffer.data(), length));
}

// Compares the UTF-16 text at `offset` with an ASCII name.
bool textIs(ByteSource& source, std::uint64_t offset, std::uint64_t end, std::string_view name) {
  ByteCursor cursor(source, offset, end);
  for (const char c : name) {
    if (cursor.le(2) != static_cast<unsigned char>(c) || !cursor.ok()) return false;
  }
  // The terminator must follow, so "TIMEX" does not match "TIME". A read past `end` counts as a
  // mismatch, not as damage.
  return cursor.le(2) == 0 && cursor.ok();
}

// The TIME property of a property section; nullopt when it has none or is broken.
std::optional<WallTime> propertyTime(ByteSource& source, const Section& section, bool& broken) {
  const auto end = section.offset + section.length;
  ByteCursor cursor(source, section.offset, end);
  const auto magic = cursor.le(4);
  cursor.skip(4);  // version
  const auto count = cursor.le(4);
  const auto format = cursor.le(4);
  cursor.skip(4);  // reserved
  cursor.skip(4);  // characters
  if (!cursor.ok() || magic != fourCc("SECp") || count > kMaxProperties || format != 0) {
    broken = true;
    return std::nullopt;
  }
  // Name and value offsets count two-byte units from here, past the 24-byte header and eight bytes
  // per entry: byte 40 of a section with two properties.
  const auto characters = cursor.position() + count * 8;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto nameAt = cursor.le(4);
    const auto valueAt = cursor.le(4);
    if (!cursor.ok()) {
      broken = true;
      return std::nullopt;
    }
    if (!textIs(source, characters + nameAt * 2, end, "TIME")) continue;
    ByteCursor value(source, characters + valueAt * 2, end);
    std::int64_t secondsSince1970 = 0;
    int digits = 0;
    for (;;) {
      const auto c = value.le(2);
      // Tested before the unit is used, so the terminator must come after at most 12 digits, which
      // also keeps the sum far from overflowing.
      if (!value.ok() || digits > 12) {
        broken = true;
        return std::nullopt;
      }
      if (c == 0) break;
      if (c < '0' || c > '9') return std::nullopt;
      secondsSince1970 = secondsSince1970 * 10 + static_cast<std::int64_t>(c - '0');
      ++digits;
    }
    if (digits == 0 || secondsSince1970 == 0 || secondsSince1970 > kLatestUnixSeconds) {
      return std::nullopt;
    }
    // The camera counts its own wall clock as if it were UTC.
    auto wall = utcWallTime(sys_time<microseconds>(seconds{secondsSince1970}));
    // Without the offset the result claims no zone: 1259413520 gives plain 2009-11-28 13:05:20.
    wall.utcOffset.reset();
    return wall;
  }
  return std::nullopt;
}

}  // namespace

FormatDate readX3fDate(ByteSource& source) {
  const auto size = source.size();
  ByteCursor head(source, 0, size);
  // The size test also keeps `size - 4` below from wrapping around.
  if (head.le(4) != fourCc("FOVb") || !head.ok() || size < 8) return FormatDate::undetermined();
  ByteCursor tail(source, size - 4, size);
  const auto directory = tail.le(4);
  ByteCursor cursor(source, directory, size);
  const auto magic = cursor.le(4);
  cursor.skip(4);  // version
  const auto count = cursor.le(4);
  if (!tail.ok() || !cursor.ok() || magic != fourCc("SECd") || count > kMaxSections) {
    return FormatDate::undetermined();
  }
  std::optional<Section> preview;
  std::optional<Section> properties;
  bool broken = false;
  std::optional<DateAnswer<ExifDateTags>> tags;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Braces evaluate their initializers left to right, so the offset is read before the length.
    const Section section{cursor.le(4), cursor.le(4)};
    const auto type = static_cast<std::uint32_t>(cursor.le(4));
    // Comparing the offset first keeps the subtraction from wrapping, and no sum of two file
    // values is needed.
    if (!cursor.ok() || section.offset > size || section.length > size - section.offset) {
      return FormatDate::undetermined();
    }
    // Image sections are tried until one holds a JPEG; its tags then stand, even if undated.
    if ((type == fourCc("IMA2") || type == fourCc("IMAG")) && !tags) {
      tags = previewTags(source, section, broken);
      if (broken) return FormatDate::undetermined();
    } else if (type == fourCc("PROP") && !properties) {
      properties = section;
    }
  }
  if (tags) {
    // Only "none" falls through to the TIME property; any other answer is final.
    const auto date = formatDateFromExif(*tags, false);
    if (!date.isNone()) return date;
  }
  if (!properties) return FormatDate::none();
  const auto time = propertyTime(source, *properties, broken);
  if (broken) return FormatDate::undetermined();
  return time ? FormatDate::found(*time) : FormatDate::none();
}

}  // namespace kel::folderlib::parsers
