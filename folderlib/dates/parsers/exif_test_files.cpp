/*
 * Builds TIFF and JPEG bytes in memory, well-formed by default and broken where a caller overrides
 * a field. tiffBytes first works out where the IFDs and the long values start, then writes
 * everything strictly in that order, because offsets written early must match positions reached
 * later. exifSegment wraps its result for jpegBytes, which joins segments into a file.
 */
#include "folderlib/dates/parsers/exif_test_files.h"

namespace kel::folderlib::testing {
namespace {

// Shifted values need no masking, since u8 keeps the low 8 bits: 0x8769 comes out as 87 69
// big-endian and 69 87 little-endian.
class Writer {
 public:
  explicit Writer(bool bigEndian) : bigEndian_(bigEndian) {}

  void u8(std::uint32_t value) { bytes.push_back(static_cast<std::byte>(value & 0xff)); }
  void u16(std::uint32_t value) {
    if (bigEndian_) {
      u8(value >> 8);
      u8(value);
    } else {
      u8(value);
      u8(value >> 8);
    }
  }
  void u32(std::uint32_t value) {
    if (bigEndian_) {
      u16(value >> 16);
      u16(value);
    } else {
      u16(value);
      u16(value >> 16);
    }
  }
  void text(std::string_view value) {
    for (const char c : value) u8(static_cast<unsigned char>(c));
  }

  Bytes bytes;

 private:
  bool bigEndian_;
};

std::string storedValue(const TiffEntry& entry) {
  std::string value = entry.text;
  if (entry.type == kAscii && entry.nulTerminated) value.push_back('\0');
  return value;
}

// One entry takes 2 + 12 + 4 = 18 bytes. This must match what writeIfd emits, or the offsets
// computed from it are off.
std::uint32_t ifdSize(std::size_t entries) {
  return static_cast<std::uint32_t>(2 + entries * 12 + 4);
}

// Writes one IFD; values longer than 4 bytes go to `data`, placed at `dataOffset`.
void writeIfd(Writer& out, const std::vector<TiffEntry>& entries,
              std::optional<std::uint16_t> count, std::uint32_t& dataOffset, std::string& data) {
  // An overridden count changes only this number; the entries are all still written.
  out.u16(count.value_or(static_cast<std::uint16_t>(entries.size())));
  for (const auto& entry : entries) {
    const std::string value = storedValue(entry);
    out.u16(entry.tag);
    out.u16(entry.type);
    out.u32(entry.count.value_or(static_cast<std::uint32_t>(value.size())));
    // With an explicit offset the text is not stored at all, though its size still gives the
    // default count.
    if (entry.offset) {
      out.u32(*entry.offset);
    } else if (value.size() <= 4) {
      out.text(value);
      // Zeros keep the entry at 12 bytes. "abc" with its NUL just fits here, while "abcd" with its
      // NUL goes to `data`.
      for (std::size_t i = value.size(); i < 4; ++i) out.u8(0);
    } else {
      out.u32(dataOffset);
      data += value;
      dataOffset += static_cast<std::uint32_t>(value.size());
    }
  }
  out.u32(0);
}

}  // namespace

TiffEntry entry(std::uint16_t tag, std::string text, std::uint16_t type,
                std::optional<std::uint32_t> count, std::optional<std::uint32_t> offset) {
  TiffEntry result;
  result.tag = tag;
  result.text = std::move(text);
  result.type = type;
  result.count = count;
  result.offset = offset;
  return result;
}

TiffLayout exifLayout(std::vector<TiffEntry> exif) {
  TiffLayout layout;
  layout.exif = std::move(exif);
  return layout;
}

Bytes tiffBytes(const TiffLayout& layout) {
  std::vector<TiffEntry> ifd0 = layout.ifd0;
  const std::uint32_t ifd0Offset = 8;
  // Added before the sizes are computed, because the pointer makes IFD0 12 bytes longer.
  if (layout.withExifIfd) ifd0.push_back(entry(0x8769, "", kLong, 1));
  // With only the pointer in IFD0 and no padding this is 8 + 18 = 26, and one Exif entry puts the
  // first long value at 44.
  const std::uint32_t exifOffset =
      ifd0Offset + ifdSize(ifd0.size()) + static_cast<std::uint32_t>(layout.paddingBeforeExif);
  // An override moves only the pointer; the Exif IFD stays at exifOffset.
  if (layout.withExifIfd) ifd0.back().offset = layout.exifPointer.value_or(exifOffset);
  std::uint32_t dataOffset = exifOffset + (layout.withExifIfd ? ifdSize(layout.exif.size()) : 0);

  Writer out(layout.bigEndian);
  out.text(layout.bigEndian ? "MM" : "II");
  out.u16(layout.magic);
  out.u32(ifd0Offset);
  std::string data;
  writeIfd(out, ifd0, std::nullopt, dataOffset, data);
  for (std::size_t i = 0; i < layout.paddingBeforeExif; ++i) out.u8(0);
  if (layout.withExifIfd) writeIfd(out, layout.exif, layout.exifEntryCount, dataOffset, data);
  out.text(data);
  return out.bytes;
}

JpegSegment exifSegment(const Bytes& tiff) {
  JpegSegment result{0xe1, {}};
  // The explicit length keeps the two NULs, which would otherwise end the view.
  for (const char c : std::string_view("Exif\0\0", 6)) result.payload.push_back(std::byte(c));
  result.payload.insert(result.payload.end(), tiff.begin(), tiff.end());
  return result;
}

JpegSegment segment(std::uint8_t marker, std::string_view payload, std::size_t padding) {
  JpegSegment result{marker, {}};
  for (const char c : payload) result.payload.push_back(std::byte(c));
  result.payload.resize(result.payload.size() + padding);
  return result;
}

JpegSegment xmpSegment() {
  return segment(0xe1, std::string_view("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42));
}

Bytes jpegBytes(const std::vector<JpegSegment>& segments) {
  Writer out(true);
  out.u16(0xffd8);
  for (const auto& s : segments) {
    out.u8(0xff);
    out.u8(s.marker);
    // The length counts its own two bytes, so a payload of 10 gives 12, and one above 65533 does
    // not fit.
    out.u16(static_cast<std::uint32_t>(s.payload.size() + 2));
    out.bytes.insert(out.bytes.end(), s.payload.begin(), s.payload.end());
  }
  out.u16(0xffda);
  out.u16(8);
  out.text(std::string_view("\1\1\0\0\x3f\0", 6));
  out.text("scan");
  out.u16(0xffd9);
  return out.bytes;
}

}  // namespace kel::folderlib::testing
