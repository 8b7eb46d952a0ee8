/*
 * Copies the box that cr3ExifBox locates in a CR3 into a string, and gives nullopt when the file
 * can't be opened, has no such box or can't be read to the box's end.
 */
#include "folderlib/dates/reader_program/canon_cr3_exif.h"

#include <cstdint>

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/cr3_date.h"

namespace kel::folderlib::reader_program {
namespace {

// The Exif box of a CR3 holds tags, not previews.
constexpr std::uint64_t kLargestExifBox = 16 << 20;

}  // namespace

std::optional<std::string> canonCr3ExifBlock(const std::filesystem::path& file) {
  parsers::FileBytes source(file.string());
  if (!source.isOpen()) return std::nullopt;
  const auto box = parsers::cr3ExifBox(source);
  // The size comes from the file, so it is checked before the string is allocated.
  if (!box || box->end - box->contentStart > kLargestExifBox) return std::nullopt;
  std::string block(static_cast<std::size_t>(box->end - box->contentStart), '\0');
  if (!source.readAt(box->contentStart, std::as_writable_bytes(std::span(block)))) {
    return std::nullopt;
  }
  return block;
}

}  // namespace kel::folderlib::reader_program
