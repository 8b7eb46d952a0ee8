#include "folderlib/dates/parsers/heif_date.h"

#include <array>
#include <string_view>

#include "folderlib/dates/parsers/iso_boxes.h"
#include "folderlib/dates/parsers/quicktime_date.h"
#include "folderlib/dates/parsers/xmp_dates.h"

namespace kel::folderlib::parsers {
namespace {

// More items than a phone's tiled image has (about 50) by far.
constexpr std::uint64_t kMaxItems = 4096;
constexpr std::string_view kXmpContentType = "application/rdf+xml";
// Far more brands than any writer lists.
constexpr int kMaxBrands = 64;

struct ItemIds {
  std::optional<std::uint32_t> exif;
  std::optional<std::uint32_t> xmp;
  // An item's name or content type runs past its box or kMaxItemTextBytes.
  bool textMalformed = false;
};

struct ItemPlace {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The format sets no length for an item's name, but one that runs past this is damage, not a
// name; reading it to the end of its box would cost time in proportion to the box.
constexpr std::size_t kMaxItemTextBytes = 4096;

enum class ItemText { read, malformed };

// Reads a NUL-terminated string, keeping its first text.size() bytes. Malformed when it runs past
// its box or past kMaxItemTextBytes without its NUL.
ItemText readCString(ByteCursor& cursor, std::array<char, 32>& text, std::size_t& length) {
  length = 0;
  for (std::size_t read = 0; read <= kMaxItemTextBytes; ++read) {
    const auto c = static_cast<char>(cursor.be(1));
    if (!cursor.ok()) return ItemText::malformed;
    if (c == '\0') return ItemText::read;
    if (length < text.size()) text[length] = c;
    ++length;
  }
  return ItemText::malformed;
}

// The item ids of the Exif and XMP items listed in iinf.
std::optional<ItemIds> readItemInfo(ByteSource& source, const IsoBox& iinf) {
  ByteCursor cursor(source, iinf.contentStart, iinf.end);
  const auto version = cursor.be(1);
  cursor.skip(3);
  const auto count = cursor.be(version == 0 ? 2 : 4);
  if (!cursor.ok() || count > kMaxItems) return std::nullopt;
  ItemIds ids;
  std::uint64_t offset = cursor.position();
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto infe = readIsoBox(source, offset, iinf.end);
    if (!infe || !infe->is("infe")) return std::nullopt;
    offset = infe->end;
    ByteCursor entry(source, infe->contentStart, infe->end);
    const auto infeVersion = entry.be(1);
    entry.skip(3);
    // Versions 0 and 1 predate item types; they name no Exif item.
    if (infeVersion < 2) {
      if (!entry.ok()) return std::nullopt;
      continue;
    }
    const auto id = static_cast<std::uint32_t>(entry.be(infeVersion == 2 ? 2 : 4));
    entry.skip(2);  // protection index
    std::byte type[4];
    entry.bytes(type);
    if (!entry.ok()) return std::nullopt;
    const std::string_view typeText(reinterpret_cast<const char*>(type), 4);
    if (typeText == "Exif") {
      if (ids.exif) return std::nullopt;  // which one the full reader takes is unclear
      ids.exif = id;
    } else if (typeText == "mime") {
      std::array<char, 32> text{};
      std::size_t length = 0;
      if (readCString(entry, text, length) != ItemText::read ||  // item name
          readCString(entry, text, length) != ItemText::read) {  // content type
        ids.textMalformed = true;
        return ids;
      }
      const std::string_view contentType(text.data(), std::min(length, text.size()));
      if (length == kXmpContentType.size() && contentType == kXmpContentType) {
        if (ids.xmp) return std::nullopt;
        ids.xmp = id;
      }
    }
  }
  return ids;
}

// Where the item `id` lies in the file, from iloc (and idat for construction method 1).
// nullopt when it is not listed or stored in a way not read here.
std::optional<ItemPlace> locateItem(ByteSource& source, const IsoBox& iloc,
                                    const std::optional<IsoBox>& idat, std::uint32_t id) {
  ByteCursor cursor(source, iloc.contentStart, iloc.end);
  const auto version = cursor.be(1);
  cursor.skip(3);
  if (version > 2) return std::nullopt;
  const auto sizes = cursor.be(1);
  const auto moreSizes = cursor.be(1);
  const int offsetSize = static_cast<int>(sizes >> 4);
  const int lengthSize = static_cast<int>(sizes & 0x0f);
  const int baseOffsetSize = static_cast<int>(moreSizes >> 4);
  const int indexSize = version == 0 ? 0 : static_cast<int>(moreSizes & 0x0f);
  const auto validSize = [](int size) { return size == 0 || size == 4 || size == 8; };
  if (!validSize(offsetSize) || !validSize(lengthSize) || !validSize(baseOffsetSize) ||
      !validSize(indexSize)) {
    return std::nullopt;
  }
  const auto field = [&cursor](int size) -> std::uint64_t {
    return size == 0 ? 0 : cursor.be(size);
  };
  const auto count = cursor.be(version < 2 ? 2 : 4);
  if (!cursor.ok() || count > kMaxItems) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto itemId = cursor.be(version < 2 ? 2 : 4);
    const auto method = version == 0 ? 0 : cursor.be(2) & 0x0f;
    const auto dataReference = cursor.be(2);
    const auto baseOffset = field(baseOffsetSize);
    const auto extents = cursor.be(2);
    if (!cursor.ok()) return std::nullopt;
    if (itemId != id) {
      cursor.skip(extents * static_cast<std::uint64_t>(indexSize + offsetSize + lengthSize));
      if (!cursor.ok()) return std::nullopt;
      continue;
    }
    if (extents != 1 || dataReference != 0) return std::nullopt;
    field(indexSize);
    const auto extentOffset = field(offsetSize);
    const auto extentLength = field(lengthSize);
    if (!cursor.ok() || extentLength == 0) return std::nullopt;
    std::uint64_t start = 0;
    if (method == 0) {
      start = baseOffset;
    } else if (method == 1 && idat) {
      start = idat->contentStart + baseOffset;
    } else {
      return std::nullopt;
    }
    if (extentOffset > UINT64_MAX - start) return std::nullopt;
    start += extentOffset;
    const std::uint64_t limit = method == 1 ? idat->end : source.size();
    if (start > limit || extentLength > limit - start) return std::nullopt;
    return ItemPlace{start, extentLength};
  }
  return std::nullopt;
}

// The Exif item: a 4-byte offset to the TIFF header, then the TIFF structure.
std::optional<DateAnswer<ExifDateTags>> readExifItem(ByteSource& source, const ItemPlace& item) {
  ByteCursor cursor(source, item.offset, item.offset + item.length);
  const auto headerOffset = cursor.be(4);
  cursor.skip(headerOffset);
  if (!cursor.ok()) return std::nullopt;
  std::array<std::byte, kExifPrefixBytes> buffer;
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(cursor.remaining(), buffer.size()));
  if (!cursor.bytes(std::span(buffer.data(), length))) return std::nullopt;
  return readExifDateTags(std::span<const std::byte>(buffer.data(), length));
}

std::optional<WallTime> readXmpItem(ByteSource& source, const ItemPlace& item, bool& readable) {
  std::array<char, kExifPrefixBytes> buffer;
  readable = item.length <= buffer.size() &&
             source.readAt(item.offset, std::as_writable_bytes(std::span(
                                            buffer.data(), static_cast<std::size_t>(item.length))));
  if (!readable) return std::nullopt;
  return xmpCaptureDate(std::string_view(buffer.data(), static_cast<std::size_t>(item.length)));
}

// The date of the Exif or XMP item the meta box after `ftyp` locates; nullopt when there is no
// meta box (an image sequence may have none).
std::optional<FormatDate> readItemDate(ByteSource& source, const IsoBox& ftyp) {
  const auto end = source.size();
  IsoBox meta;
  switch (findIsoBox(source, ftyp.end, end, "meta", meta)) {
    case BoxSearch::found:
      break;
    case BoxSearch::absent:
      return std::nullopt;
    case BoxSearch::malformed:
      return FormatDate::undetermined();
  }
  // meta is a full box: version and flags come first.
  const auto childrenStart = meta.contentStart + 4;
  if (childrenStart > meta.end) return FormatDate::undetermined();
  IsoBox iinf;
  switch (findIsoBox(source, childrenStart, meta.end, "iinf", iinf)) {
    case BoxSearch::found:
      break;
    case BoxSearch::absent:
      return FormatDate::none();  // no items, so no Exif
    case BoxSearch::malformed:
      return FormatDate::undetermined();
  }
  const auto ids = readItemInfo(source, iinf);
  if (!ids) return FormatDate::undetermined();
  // The full reader refuses such item info as corrupt, after reading the box whole: no date,
  // without that read.
  if (ids->textMalformed) return FormatDate::none();
  if (!ids->exif && !ids->xmp) return FormatDate::none();

  IsoBox iloc;
  if (findIsoBox(source, childrenStart, meta.end, "iloc", iloc) != BoxSearch::found) {
    return FormatDate::undetermined();
  }
  IsoBox idatBox;
  std::optional<IsoBox> idat;
  switch (findIsoBox(source, childrenStart, meta.end, "idat", idatBox)) {
    case BoxSearch::found:
      idat = idatBox;
      break;
    case BoxSearch::absent:
      break;
    case BoxSearch::malformed:
      return FormatDate::undetermined();
  }

  if (ids->exif) {
    const auto place = locateItem(source, iloc, idat, *ids->exif);
    if (!place) return FormatDate::undetermined();
    const auto tags = readExifItem(source, *place);
    if (!tags) return FormatDate::undetermined();
    const auto date = formatDateFromExif(*tags, false);
    // An XMP item counts only when the Exif item holds no date at all.
    if (!date.isNone() || !ids->xmp) return date;
  }
  const auto place = locateItem(source, iloc, idat, *ids->xmp);
  if (!place) return FormatDate::undetermined();
  bool readable = false;
  const auto wall = readXmpItem(source, *place, readable);
  if (!readable) return FormatDate::undetermined();
  return wall ? FormatDate::found(*wall) : FormatDate::none();
}

// Whether ftyp names an image sequence brand, as its major brand or a compatible one.
bool isImageSequence(ByteSource& source, const IsoBox& ftyp) {
  ByteCursor cursor(source, ftyp.contentStart, ftyp.end);
  for (int index = 0; index < kMaxBrands && cursor.remaining() >= 4; ++index) {
    std::array<char, 4> brand;
    if (!cursor.bytes(std::as_writable_bytes(std::span(brand)))) return false;
    const std::string_view name(brand.data(), brand.size());
    if (name == "msf1" || name == "avis") return true;
    if (index == 0) cursor.skip(4);  // the minor version
  }
  return false;
}

}  // namespace

FormatDate readHeifDate(ByteSource& source) {
  const auto ftyp = readIsoBox(source, 0, source.size());
  if (!ftyp || !ftyp->is("ftyp")) return FormatDate::undetermined();
  const auto items = readItemDate(source, *ftyp);
  // A date, or broken items.
  if (items && !items->isNone()) return *items;
  if (!isImageSequence(source, *ftyp)) return items.value_or(FormatDate::undetermined());
  // A sequence's frames are a movie's: without an item date, its movie header dates it. A movie
  // without a usable header leaves the items' answer, all the full reader would read.
  const auto movie = readQuickTimeDate(source);
  return movie.isKnown() || !items ? movie : *items;
}

}  // namespace kel::folderlib::parsers
