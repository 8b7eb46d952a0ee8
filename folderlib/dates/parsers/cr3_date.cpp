/*
 * Finds the Exif box of a CR3 file and reads its dates in process. The walk goes from the brand in
 * ftyp to moov, then to the uuid box with Canon's id, then to CMT2; a step that fails ends it
 * without a result. The date reader copies only the start of that box into a fixed buffer and
 * parses it there.
 */
#include "folderlib/dates/parsers/cr3_date.h"

#include <array>
#include <cstring>

namespace kel::folderlib::parsers {
namespace {

constexpr unsigned char kCanonBoxId[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                           0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// Canon's uuid box among the children of moov.
std::optional<IsoBox> canonBox(ByteSource& source, const IsoBox& moov) {
  // The count bounds the work on a level holding a great many tiny boxes.
  std::uint64_t offset = moov.contentStart;
  for (int count = 0; count < kMaxBoxesPerLevel && offset < moov.end; ++count) {
    const auto box = readIsoBox(source, offset, moov.end);
    if (!box) return std::nullopt;
    // Advanced before the type test, so that continue moves on to the next box.
    offset = box->end;
    if (!box->is("uuid")) continue;
    std::array<std::byte, 16> id;
    // A uuid box too short for its 16-byte id ends the whole search instead of being passed over.
    if (!source.readAt(box->contentStart, id) || box->end - box->contentStart < id.size()) {
      return std::nullopt;
    }
    if (std::memcmp(id.data(), kCanonBoxId, id.size()) == 0) return box;
  }
  return std::nullopt;
}

}  // namespace

std::optional<IsoBox> cr3ExifBox(ByteSource& source) {
  const auto end = source.size();
  const auto ftyp = readIsoBox(source, 0, end);
  std::array<char, 4> brand{};
  if (!ftyp || !ftyp->is("ftyp") ||
      !source.readAt(ftyp->contentStart, std::as_writable_bytes(std::span(brand))) ||
      std::string_view(brand.data(), brand.size()) != "crx ") {
    return std::nullopt;
  }
  IsoBox moov;
  if (findIsoBox(source, ftyp->end, end, "moov", moov) != BoxSearch::found) return std::nullopt;
  const auto canon = canonBox(source, moov);
  IsoBox exif;
  if (!canon ||
      findIsoBox(source, canon->contentStart + 16, canon->end, "CMT2", exif) != BoxSearch::found) {
    return std::nullopt;
  }
  return exif;
}

FormatDate readCr3Date(ByteSource& source) {
  const auto box = cr3ExifBox(source);
  if (!box) return FormatDate::undetermined();
  const IsoBox& exif = *box;
  std::array<std::byte, kExifPrefixBytes> buffer;
  // A box shorter than the buffer is read only to its own end, so bytes of the next box never
  // reach the parser.
  const auto length = static_cast<std::size_t>(
      std::min<std::uint64_t>(exif.end - exif.contentStart, buffer.size()));
  if (!source.readAt(exif.contentStart, std::span(buffer.data(), length))) {
    return FormatDate::undetermined();
  }
  const auto tags = readExifIfdDateTags(std::span<const std::byte>(buffer.data(), length));
  const auto date = formatDateFromExif(tags, false);
  // Without a date here the full reader tries XMP and the movie header.
  return date.hasDate() ? date : FormatDate::undetermined();
}

}  // namespace kel::folderlib::parsers
