#include "folderlib/dates/parsers/exif_date_tags.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "folderlib/dates/parsers/xmp_dates.h"
#include "system/file_io.h"
#include "system/unique_fd.h"

namespace kel::folderlib::parsers {
namespace {

using TagsAnswer = DateAnswer<ExifDateTags>;

// A JPEG's prefix is read in blocks of this size, only as far as its answer needs.
constexpr std::size_t kExifReadBlockBytes = 16 * 1024;
// A full reader skips IFDs with more entries than this, so larger ones are unusual.
constexpr std::uint32_t kMaxIfdEntries = 256;
// Pointers to further IFDs one entry may hold before we give up (SubIFDs; a full reader reads 9).
constexpr std::uint32_t kMaxPointersPerEntry = 16;
constexpr std::size_t kMaxPointers = 40;

constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;

constexpr std::uint16_t kTagSubIfds = 0x014a;
constexpr std::uint16_t kTagXmpPacket = 0x02bc;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagGpsIfd = 0x8825;
constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;

enum class TiffKind { jpegExif, tiffFile, rw2File };

ExifTagText* tagSlot(ExifDateTags& tags, std::uint16_t tag) {
  switch (tag) {
    case 0x9003:
      return &tags.dateTimeOriginal;
    case 0x9291:
      return &tags.subSecTimeOriginal;
    case 0x9011:
      return &tags.offsetTimeOriginal;
    case 0x9004:
      return &tags.dateTimeDigitized;
    case 0x9292:
      return &tags.subSecTimeDigitized;
    case 0x9012:
      return &tags.offsetTimeDigitized;
    default:
      return nullptr;
  }
}

bool startsWith(std::span<const std::byte> data, std::string_view prefix) {
  if (data.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (data[i] != static_cast<std::byte>(prefix[i])) return false;
  }
  return true;
}

// Bounds-checked reads of a TIFF structure; offsets are relative to its header.
class TiffData {
 public:
  TiffData(std::span<const std::byte> data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }

  std::optional<std::uint16_t> u16(std::uint64_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    const auto a = byteAt(offset), b = byteAt(offset + 1);
    return static_cast<std::uint16_t>(bigEndian_ ? (a << 8) | b : (b << 8) | a);
  }

  std::optional<std::uint32_t> u32(std::uint64_t offset) const {
    if (!has(offset, 4)) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t b = byteAt(offset + (bigEndian_ ? i : 3 - i));
      value = (value << 8) | b;
    }
    return value;
  }

  std::uint32_t byteAt(std::uint64_t offset) const {
    return std::to_integer<std::uint32_t>(data_[static_cast<std::size_t>(offset)]);
  }

 private:
  std::span<const std::byte> data_;
  bool bigEndian_;
};

struct Ifd {
  std::uint32_t offset;
  std::uint32_t entries;
};

// The IFD at `offset` when its entry table lies within the data and its size is plausible.
std::optional<Ifd> ifdAt(const TiffData& tiff, std::uint32_t offset) {
  const auto count = tiff.u16(offset);
  if (!count || *count == 0 || *count > kMaxIfdEntries) return std::nullopt;
  if (!tiff.has(std::uint64_t{offset} + 2, std::uint64_t{*count} * 12)) return std::nullopt;
  return Ifd{offset, *count};
}

std::uint64_t entryOffset(const Ifd& ifd, std::uint32_t index) {
  return std::uint64_t{ifd.offset} + 2 + std::uint64_t{index} * 12;
}

// Where an entry's value lies: inline when it fits the 4-byte field, else at its offset.
std::optional<std::uint64_t> valueOffset(const TiffData& tiff, std::uint64_t entry,
                                         std::uint64_t byteCount) {
  if (byteCount <= 4) return entry + 8;
  const auto offset = tiff.u32(entry + 8);
  if (!offset || !tiff.has(*offset, byteCount)) return std::nullopt;
  return *offset;
}

class PointerSet {
 public:
  bool add(std::uint32_t pointer) {
    if (size_ == pointers_.size()) return false;
    pointers_[size_++] = pointer;
    return true;
  }
  bool contains(std::uint32_t pointer) const {
    return std::find(pointers_.begin(), pointers_.begin() + size_, pointer) !=
           pointers_.begin() + size_;
  }

 private:
  std::array<std::uint32_t, kMaxPointers> pointers_{};
  std::size_t size_ = 0;
};

// Reads the IFD pointers of a SubIFDs or GPS entry, so the Exif IFD can be checked against them.
bool addPointers(const TiffData& tiff, std::uint64_t entry, PointerSet& pointers) {
  const auto type = tiff.u16(entry + 2);
  const auto count = tiff.u32(entry + 4);
  if (!type || !count || (*type != kTypeLong && *type != kTypeIfd)) return false;
  if (*count > kMaxPointersPerEntry) return false;
  const auto at = valueOffset(tiff, entry, std::uint64_t{*count} * 4);
  if (!at) return false;
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (!pointers.add(*tiff.u32(*at + std::uint64_t{i} * 4))) return false;
  }
  return true;
}

bool readAsciiTag(const TiffData& tiff, std::uint64_t entry, ExifTagText& slot) {
  if (slot.present) return false;  // duplicate tag
  const auto type = tiff.u16(entry + 2);
  const auto count = tiff.u32(entry + 4);
  if (!type || !count || *type != kTypeAscii || *count == 0) return false;
  const auto at = valueOffset(tiff, entry, *count);
  if (!at) return false;
  std::size_t length = 0;
  while (length < *count && tiff.byteAt(*at + length) != 0) {
    if (length == slot.chars.size()) return false;
    slot.chars[length] = static_cast<char>(tiff.byteAt(*at + length));
    ++length;
  }
  slot.present = true;
  slot.length = length;
  return true;
}

// Reads the date tags of the Exif IFD at `offset` into `tags`. False when it is out of bounds
// or a date tag is unusual.
bool readDateEntries(const TiffData& tiff, std::uint32_t offset, ExifDateTags& tags) {
  const auto exif = ifdAt(tiff, offset);
  if (!exif) return false;
  for (std::uint32_t i = 0; i < exif->entries; ++i) {
    const auto entry = entryOffset(*exif, i);
    if (ExifTagText* slot = tagSlot(tags, *tiff.u16(entry))) {
      if (!readAsciiTag(tiff, entry, *slot)) return false;
    }
  }
  return true;
}

// Reads IFD0 and the Exif IFD of a TIFF structure into `tags`. False when anything is out of
// bounds or unusual.
bool readTiff(std::span<const std::byte> data, TiffKind kind, ExifDateTags& tags) {
  bool bigEndian = false;
  if (startsWith(data, "MM")) {
    bigEndian = true;
  } else if (!startsWith(data, "II")) {
    return false;
  }
  const TiffData tiff(data, bigEndian);
  const auto magic = tiff.u16(2);
  if (!magic || *magic != (kind == TiffKind::rw2File ? 0x55 : 42)) return false;
  const auto ifd0Offset = tiff.u32(4);
  if (!ifd0Offset) return false;
  const auto ifd0 = ifdAt(tiff, *ifd0Offset);
  if (!ifd0) return false;

  PointerSet otherIfds;
  otherIfds.add(ifd0->offset);
  std::optional<std::uint32_t> exifOffset;
  for (std::uint32_t i = 0; i < ifd0->entries; ++i) {
    const auto entry = entryOffset(*ifd0, i);
    const auto tag = *tiff.u16(entry);
    if (tag == kTagExifIfd) {
      const auto type = *tiff.u16(entry + 2);
      if (exifOffset || (type != kTypeLong && type != kTypeIfd) || *tiff.u32(entry + 4) != 1) {
        return false;
      }
      exifOffset = *tiff.u32(entry + 8);
    } else if (tag == kTagSubIfds || tag == kTagGpsIfd) {
      if (!addPointers(tiff, entry, otherIfds)) return false;
    } else if (tag == kTagDateTimeOriginal || tag == kTagXmpPacket) {
      tags.otherDateSources = true;
    }
  }
  if (const auto next = tiff.u32(entryOffset(*ifd0, ifd0->entries)); next && *next != 0) {
    if (!otherIfds.add(*next)) return false;
  }
  // An RW2's embedded preview holds EXIF tags of its own that fill gaps in these.
  if (kind == TiffKind::rw2File) tags.otherDateSources = true;
  if (!exifOffset) return true;
  if (otherIfds.contains(*exifOffset)) return false;

  return readDateEntries(tiff, *exifOffset, tags);
}

TagsAnswer conclude(ExifDateTags tags) {
  if (tags.dateTimeOriginal.present || tags.dateTimeDigitized.present ||
      (tags.xmpDate && !tags.otherDateSources)) {
    return TagsAnswer::found(std::move(tags));
  }
  if (!tags.otherDateSources) return TagsAnswer::none();
  return TagsAnswer::undetermined();
}

std::uint32_t byteAt(std::span<const std::byte> data, std::size_t offset) {
  return std::to_integer<std::uint32_t>(data[offset]);
}

// The standard XMP APP1's signature; the packet follows it.
constexpr std::string_view kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);

// Reads the date of a JPEG's XMP packet as a full reader would. False when the packet may hold a
// date the reader cannot see: a date property it does not parse, or a date property under a
// namespace prefix other than the usual one.
bool readXmpPacket(std::span<const std::byte> payload, ExifDateTags& tags) {
  const std::string_view packet(reinterpret_cast<const char*>(payload.data()), payload.size());
  tags.xmpDate = xmpCaptureDate(packet);
  if (tags.xmpDate) return true;
  for (const std::string_view name : {"DateTimeOriginal", "DateCreated", "CreateDate"}) {
    if (packet.find(name) != std::string_view::npos) return false;
  }
  return true;
}

// Walks the JPEG markers from SOI to SOS, reading the first Exif APP1 and the XMP APP1.
TagsAnswer readJpeg(std::span<const std::byte> data) {
  ExifDateTags tags;
  bool exifSeen = false;
  bool xmpSeen = false;
  bool reachedScan = false;
  std::size_t pos = 2;
  while (pos < data.size()) {
    if (byteAt(data, pos) != 0xff) return TagsAnswer::undetermined();
    while (pos < data.size() && byteAt(data, pos) == 0xff) ++pos;  // fill bytes
    if (pos >= data.size()) break;
    const auto marker = byteAt(data, pos++);
    if (marker == 0xda || marker == 0xd9) {
      reachedScan = true;
      break;
    }
    // Markers without a length (TEM, RSTn, SOI) and stuffed zeros do not belong here.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8))
      return TagsAnswer::undetermined();
    if (data.size() - pos < 2) break;
    const std::size_t length = (byteAt(data, pos) << 8) | byteAt(data, pos + 1);
    if (length < 2) return TagsAnswer::undetermined();
    if (length > data.size() - pos) break;  // runs past the prefix
    const auto payload = data.subspan(pos + 2, length - 2);
    if (marker == 0xe1) {
      if (startsWith(payload, std::string_view("Exif\0\0", 6))) {
        if (exifSeen) return TagsAnswer::undetermined();
        exifSeen = true;
        if (!readTiff(payload.subspan(6), TiffKind::jpegExif, tags))
          return TagsAnswer::undetermined();
      } else if (startsWith(payload, kXmpSignature) && !xmpSeen) {
        xmpSeen = true;
        if (!readXmpPacket(payload.subspan(kXmpSignature.size()), tags)) {
          tags.otherDateSources = true;
        }
      } else {
        // A second XMP packet, extended XMP, or something unknown.
        tags.otherDateSources = true;
      }
    }
    pos += length;
  }
  // Segments not seen may hold XMP.
  if (!reachedScan) tags.otherDateSources = true;
  return conclude(tags);
}

TagsAnswer readTiffFile(std::span<const std::byte> data, TiffKind kind) {
  ExifDateTags tags;
  if (!readTiff(data, kind, tags)) return TagsAnswer::undetermined();
  if (kind == TiffKind::rw2File &&
      !(tags.dateTimeOriginal.present && tags.subSecTimeOriginal.present &&
        tags.offsetTimeOriginal.present)) {
    return TagsAnswer::undetermined();
  }
  return conclude(tags);
}

}  // namespace

DateAnswer<ExifDateTags> readExifDateTags(std::span<const std::byte> prefix) {
  const auto data = prefix.first(std::min(prefix.size(), kExifPrefixBytes));
  if (startsWith(data, "\xff\xd8")) return readJpeg(data);
  if (startsWith(data, std::string_view("II*\0", 4)) ||
      startsWith(data, std::string_view("MM\0*", 4))) {
    return readTiffFile(data, TiffKind::tiffFile);
  }
  if (startsWith(data, std::string_view("IIU\0", 4))) return readTiffFile(data, TiffKind::rw2File);
  return TagsAnswer::undetermined();
}

DateAnswer<ExifDateTags> readExifIfdDateTags(std::span<const std::byte> tiff) {
  const auto data = tiff.first(std::min(tiff.size(), kExifPrefixBytes));
  const bool little = startsWith(data, std::string_view("II*\0", 4));
  if (!little && !startsWith(data, std::string_view("MM\0*", 4))) return TagsAnswer::undetermined();
  const TiffData structure(data, !little);
  ExifDateTags tags;
  const auto offset = structure.u32(4);
  if (!offset || !readDateEntries(structure, *offset, tags)) return TagsAnswer::undetermined();
  return conclude(tags);
}

namespace {

using TagsAnswer = DateAnswer<ExifDateTags>;

// Fills buffer[from, to) from the same offsets of the file; the bytes filled up to `to`, fewer at
// the file's end, or nullopt on a read error.
std::optional<std::size_t> readRange(int fd, std::span<std::byte> buffer, std::size_t from,
                                     std::size_t to) {
  const ssize_t got =
      system::preadFull(fd, buffer.data() + from, to - from, static_cast<off_t>(from));
  if (got < 0) return std::nullopt;
  return from + static_cast<std::size_t>(got);
}

// A JPEG's answer that more bytes cannot change: its walk reached the scan, past which nothing
// is read.
bool settledJpeg(const TagsAnswer& tags) {
  return tags.isNone() || (tags.hasDate() && !tags.date().otherDateSources);
}

}  // namespace

DateAnswer<ExifDateTags> readExifDateTagsFromFile(const std::string& file,
                                                  std::optional<std::uint64_t> size) {
  const system::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return TagsAnswer::undetermined();
  // Only the header is read: the kernel's read-ahead would fetch megabytes from a cold disk.
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_RANDOM);
  std::array<std::byte, kExifPrefixBytes> buffer;
  // A file that has grown since its size was taken is still read only up to that size; one that
  // has shrunk ends the reading early.
  const std::size_t wanted =
      size ? static_cast<std::size_t>(std::min<std::uint64_t>(*size, buffer.size()))
           : buffer.size();
  // Most JPEGs reach their scan within the first read or two, and copying the whole prefix for
  // every file costs more than parsing it: a JPEG is read a block at a time until its answer is
  // settled; any other file reads the rest of the prefix at once.
  std::size_t filled = 0;
  std::size_t end = std::min(wanted, kExifReadBlockBytes);
  while (true) {
    const auto read = readRange(fd.get(), buffer, filled, end);
    if (!read) return TagsAnswer::undetermined();
    filled = *read;
    if (filled < end || end == wanted) break;
    const auto start = std::span<const std::byte>(buffer.data(), filled);
    if (!startsWith(start, "\xff\xd8")) {
      end = wanted;
      continue;
    }
    const TagsAnswer tags = readExifDateTags(start);
    if (settledJpeg(tags)) return tags;
    end = std::min(wanted, end + kExifReadBlockBytes);
  }
  return readExifDateTags(std::span<const std::byte>(buffer.data(), filled));
}

}  // namespace kel::folderlib::parsers
