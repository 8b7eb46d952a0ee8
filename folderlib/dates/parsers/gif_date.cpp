#include "folderlib/dates/parsers/gif_date.h"

#include <array>
#include <cstring>
#include <string_view>

#include "folderlib/dates/parsers/xmp_dates.h"

namespace kel::folderlib::parsers {
namespace {

constexpr std::size_t kMaxXmpBytes = 64 * 1024;
constexpr std::string_view kXmpApplication = "XMP DataXMP";

// Skips data sub-blocks up to and including their zero-length terminator.
void skipSubBlocks(ByteCursor& cursor, std::uint64_t limit) {
  while (cursor.ok()) {
    if (cursor.position() > limit) {
      cursor.seek(cursor.end() + 1);  // marks the cursor failed
      return;
    }
    const auto length = cursor.be(1);
    if (length == 0) return;
    cursor.skip(length);
  }
}

// The XMP packet starts right after the application name; its bytes run as "sub-blocks" up to
// the 258-byte trailer that begins with 0x01, which no XML text holds.
FormatDate readXmp(ByteSource& source, std::uint64_t start) {
  std::array<char, kMaxXmpBytes> buffer;
  const auto length = static_cast<std::size_t>(
      std::min<std::uint64_t>(buffer.size(), source.size() - std::min(source.size(), start)));
  if (!source.readAt(start, std::as_writable_bytes(std::span(buffer.data(), length)))) {
    return FormatDate::undetermined();
  }
  const std::string_view text(buffer.data(), length);
  const auto end = text.find('\x01');
  if (end == std::string_view::npos) return FormatDate::undetermined();
  const auto wall = xmpCaptureDate(text.substr(0, end));
  return wall ? FormatDate::found(*wall) : FormatDate::none();
}

}  // namespace

FormatDate readGifDate(ByteSource& source) {
  ByteCursor cursor(source, 0, source.size());
  std::array<char, 6> signature;
  cursor.bytes(std::as_writable_bytes(std::span(signature)));
  cursor.skip(4);  // screen width and height
  const auto packed = cursor.be(1);
  cursor.skip(2);  // background colour, aspect ratio
  const std::string_view magic(signature.data(), signature.size());
  if (!cursor.ok() || (magic != "GIF87a" && magic != "GIF89a")) return FormatDate::undetermined();
  if (packed & 0x80) cursor.skip(3u << ((packed & 0x07) + 1));
  const std::uint64_t limit = std::min(source.size(), kGifScanBytes);
  while (cursor.ok() && cursor.position() < limit) {
    const auto introducer = cursor.be(1);
    if (introducer == 0x3b) return cursor.ok() ? FormatDate::none() : FormatDate::undetermined();
    if (introducer == 0x21) {
      const auto label = cursor.be(1);
      if (label == 0xff) {
        const auto start = cursor.position();
        const auto nameLength = cursor.be(1);
        std::array<char, 11> name{};
        if (nameLength == name.size()) {
          cursor.bytes(std::as_writable_bytes(std::span(name)));
          if (cursor.ok() && std::string_view(name.data(), name.size()) == kXmpApplication) {
            return readXmp(source, cursor.position());
          }
        }
        cursor.seek(start);
      }
      skipSubBlocks(cursor, limit);
    } else if (introducer == 0x2c) {
      cursor.skip(8);  // position and size
      const auto imageFlags = cursor.be(1);
      if (imageFlags & 0x80) cursor.skip(3u << ((imageFlags & 0x07) + 1));
      cursor.skip(1);  // LZW minimum code size
      skipSubBlocks(cursor, limit);
    } else {
      return FormatDate::undetermined();
    }
  }
  return FormatDate::undetermined();
}

}  // namespace kel::folderlib::parsers
