/*
 * Tries the readers of this process and returns an empty QuickDate, meaning unanswered, when they
 * cannot settle the date. A file with a format reader of its own is decided by that reader alone,
 * even when it fails; the EXIF reader is for photos of other formats. A known absence of a date is
 * an answer too, and is kept apart from not knowing.
 */
#include "folderlib/dates/parsers/quick_capture_date.h"

#include <string_view>

#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/exif_date.h"
#include "folderlib/dates/parsers/exif_date_tags.h"
#include "folderlib/dates/parsers/format_readers.h"

namespace kel::folderlib {
namespace {

bool hasQuickExtension(std::string_view file) {
  const MediaFormat* format = mediaFormatOf(file);
  return format && format->exifReader;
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
  // `kind` matters from here on; the format readers above take a file whatever kind the caller
  // gave.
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
