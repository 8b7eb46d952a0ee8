// libFuzzer entry point for the EXIF date reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "folderlib/dates/parsers/exif_date_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  const auto answer = kel::folderlib::parsers::readExifDateTags(bytes);
  if (!answer.hasDate()) return 0;
  // Texts of a found result are within their fields, and it holds a date.
  const auto& tags = answer.date();
  if (tags.dateTimeOriginal.length > kel::folderlib::parsers::ExifTagText::kCapacity)
    __builtin_trap();
  if (!tags.dateTimeOriginal.present && !tags.dateTimeDigitized.present && !tags.xmpDate) {
    __builtin_trap();
  }
  return 0;
}
