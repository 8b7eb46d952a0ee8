// Hand-made JPEG and TIFF bytes for tests of the EXIF date reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kel::folderlib::testing {

using Bytes = std::vector<std::byte>;

inline constexpr std::uint16_t kAscii = 2;
inline constexpr std::uint16_t kLong = 4;
inline constexpr std::uint16_t kUndefined = 7;

// One IFD entry. ASCII values get their NUL appended; `count` and `offset` override what the
// value implies, to make broken entries.
struct TiffEntry {
  std::uint16_t tag = 0;
  std::string text;
  std::uint16_t type = kAscii;
  std::optional<std::uint32_t> count;
  std::optional<std::uint32_t> offset;
  bool nulTerminated = true;
};

struct TiffLayout {
  bool bigEndian = false;
  std::uint16_t magic = 42;
  std::vector<TiffEntry> ifd0;  // the Exif IFD pointer is added unless `exifPointer` says no
  std::vector<TiffEntry> exif;
  bool withExifIfd = true;
  std::optional<std::uint32_t> exifPointer;  // where the pointer leads; default: the Exif IFD
  std::optional<std::uint16_t> exifEntryCount;
  std::size_t paddingBeforeExif = 0;  // bytes between IFD0 and the Exif IFD
};

TiffEntry entry(std::uint16_t tag, std::string text, std::uint16_t type = kAscii,
                std::optional<std::uint32_t> count = std::nullopt,
                std::optional<std::uint32_t> offset = std::nullopt);

// A little-endian layout with these Exif IFD entries.
TiffLayout exifLayout(std::vector<TiffEntry> exif);

// Applies `change` to a copy of `value`.
template <class T, class Change>
T with(T value, Change change) {
  change(value);
  return value;
}

// A TIFF structure: header, IFD0, Exif IFD, then the values that do not fit their entries.
Bytes tiffBytes(const TiffLayout& layout);

struct JpegSegment {
  std::uint8_t marker = 0;
  Bytes payload;
};

JpegSegment exifSegment(const Bytes& tiff);
JpegSegment xmpSegment();
JpegSegment segment(std::uint8_t marker, std::string_view payload, std::size_t padding = 0);

// SOI, the segments, a short scan and EOI.
Bytes jpegBytes(const std::vector<JpegSegment>& segments);

}  // namespace kel::folderlib::testing
