// libFuzzer entry point for the EXIF date reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "folderlib/dates/parsers/exif_date_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  const auto tags = kel::folderlib::readExifDateTags(bytes);
  // Texts of a determined result are within their fields.
  if (tags.dateTimeOriginal.length > kel::folderlib::ExifTagText::kCapacity) __builtin_trap();
  if (tags.outcome == kel::folderlib::ExifDateOutcome::found && !tags.dateTimeOriginal.present &&
      !tags.dateTimeDigitized.present && !tags.xmpDate) {
    __builtin_trap();
  }
  return 0;
}
