/*
 * Picks one reader by file name and turns its result into a date, a firm "none", or
 * "undetermined", which sends the caller to the full reader. A format reader's verdict is final;
 * the EXIF path is tried only for photos that no format reader takes.
 */
#include "folderlib/dates/parsers/quick_capture_date.h"

#include <string_view>

#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/exif_date.h"
#include "folderlib/dates/parsers/exif_date_tags.h"
#include "folderlib/dates/parsers/format_readers.h"

namespace kel::folderlib::parsers {

namespace {

using Answer = DateAnswer<CaptureTime>;

bool hasQuickExtension(std::string_view file) {
  const MediaFormat* format = mediaFormatOf(file);
  return format && format->exifReader;
}

}  // namespace

DateAnswer<CaptureTime> quickCaptureDate(const std::string& file, MediaKind kind,
                                         std::optional<std::uint64_t> size) {
  // The file name alone decides here; `kind` is not consulted until the EXIF path.
  if (const auto format = dateFormatOf(file)) {
    const FormatDate read = readFormatDateOfFile(file, *format, size);
    if (read.hasDate()) return Answer::found(captureTimeOf(read.date()));
    if (read.isNone()) return Answer::none();
    return Answer::undetermined();
  }
  if (kind != MediaKind::photo || !hasQuickExtension(file)) return Answer::undetermined();
  const DateAnswer<ExifDateTags> read = readExifDateTagsFromFile(file, size);
  if (!read.hasDate()) return read.isNone() ? Answer::none() : Answer::undetermined();
  const ExifDateTags& tags = read.date();
  if (const auto wall = exifSubIfdWallTime(tags)) return Answer::found(captureTimeOf(*wall));
  // Without either EXIF date, the full reader looks further: IFD0 and XMP the quick reader may
  // not know, else the XMP date it read.
  if (tags.otherDateSources) return Answer::undetermined();
  // Tested after otherDateSources, so that an XMP date cannot hide an IFD0 date the full reader
  // would prefer.
  if (tags.xmpDate) return Answer::found(captureTimeOf(*tags.xmpDate));
  return Answer::none();
}

}  // namespace kel::folderlib::parsers
