#include "folderlib/dates/parsers/quick_capture_date.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/exif_date.h"
#include "folderlib/dates/parsers/exif_date_tags.h"
#include "folderlib/dates/parsers/format_readers.h"

namespace kel::folderlib {
namespace {

// JPEG and the TIFF-based formats whose EXIF the quick reader knows to read as the full one does.
bool hasQuickExtension(std::string_view file) {
  constexpr std::array<std::string_view, 14> kExtensions = {
      ".jpg", ".jpeg", ".jpe", ".jfif", ".tif", ".tiff", ".dng",
      ".cr2", ".arw",  ".nef", ".nrw",  ".pef", ".srw",  ".sr2"};
  const std::string_view name = file.substr(file.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // A name's leading dot starts no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot);
  return std::any_of(kExtensions.begin(), kExtensions.end(), [&](std::string_view known) {
    return std::equal(
        extension.begin(), extension.end(), known.begin(), known.end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  });
}

}  // namespace

QuickDate quickCaptureDate(const std::string& file, MediaKind kind,
                           std::optional<std::uint64_t> size) {
  if (const auto format = dateFormatOf(file)) {
    const FormatDate read = readFormatDateOfFile(file, *format, size);
    switch (read.outcome) {
      case FormatDateOutcome::found:
        return {true, captureTimeOf(read.time)};
      case FormatDateOutcome::none:
        return {true, std::nullopt};
      case FormatDateOutcome::undetermined:
        return {};
    }
  }
  if (kind != MediaKind::photo || !hasQuickExtension(file)) return {};
  const ExifDateTags tags = readExifDateTagsFromFile(file, size);
  switch (tags.outcome) {
    case ExifDateOutcome::none:
      return {true, std::nullopt};
    case ExifDateOutcome::found: {
      if (const auto wall = exifSubIfdWallTime(tags)) return {true, captureTimeOf(*wall)};
      // Without either EXIF date, the full reader looks further: IFD0 and XMP the quick reader
      // may not know, else the XMP date it read.
      if (tags.otherDateSources) return {};
      if (tags.xmpDate) return {true, captureTimeOf(*tags.xmpDate)};
      return {true, std::nullopt};
    }
    case ExifDateOutcome::undetermined:
      break;
  }
  return {};
}

}  // namespace kel::folderlib
