/*
 * Reads box headers and walks sibling boxes by jumping from one end to the next, without touching
 * their contents.
 */
#include "folderlib/dates/parsers/iso_boxes.h"

#include <cstring>

namespace kel::folderlib::parsers {

std::uint32_t IsoBox::typeCode() const {
  std::uint32_t code = 0;
  // Big-endian, as in the file: "meta" gives 0x6D657461. The cast keeps chars above 0x7F from
  // sign-extending over the other bytes.
  for (const char c : type) code = code << 8 | static_cast<unsigned char>(c);
  return code;
}

std::optional<IsoBox> readIsoBox(ByteSource& source, std::uint64_t offset, std::uint64_t end) {
  ByteCursor cursor(source, offset, end);
  std::uint64_t size = cursor.be(4);
  IsoBox box;
  std::byte type[4];
  cursor.bytes(type);
  // The 64-bit size follows the type, so it can only be read now.
  if (size == 1) size = cursor.be(8);
  if (!cursor.ok()) return std::nullopt;
  std::memcpy(box.type, type, 4);
  box.start = offset;
  box.contentStart = cursor.position();
  if (size == 0) size = cursor.end() - offset;
  // A size below the header's own length would stop findIsoBox from advancing; subtracting avoids
  // overflow in offset + size.
  if (size < box.contentStart - offset || size > cursor.end() - offset) return std::nullopt;
  box.end = offset + size;
  return box;
}

BoxSearch findIsoBox(ByteSource& source, std::uint64_t begin, std::uint64_t end,
                     std::string_view type, IsoBox& box) {
  std::uint64_t offset = begin;
  for (int count = 0; count < kMaxBoxesPerLevel; ++count) {
    if (offset == end) return BoxSearch::absent;
    const auto next = readIsoBox(source, offset, end);
    if (!next) return BoxSearch::malformed;
    if (next->is(type)) {
      box = *next;
      return BoxSearch::found;
    }
    offset = next->end;
  }
  return BoxSearch::malformed;
}

}  // namespace kel::folderlib::parsers
