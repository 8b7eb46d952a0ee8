/*
 * Picks a date reader from a file's name and runs it over the file's bytes. Callers first get the
 * format from the name, then pass it on with either a byte source or a path. The path variant
 * opens the file and ends in the same switch, so both give the same answer for the same bytes.
 */
#include "folderlib/dates/parsers/format_readers.h"

#include "folderlib/dates/parsers/asf_date.h"
#include "folderlib/dates/parsers/avchd_date.h"
#include "folderlib/dates/parsers/avi_date.h"
#include "folderlib/dates/parsers/cr3_date.h"
#include "folderlib/dates/parsers/gif_date.h"
#include "folderlib/dates/parsers/heif_date.h"
#include "folderlib/dates/parsers/matroska_date.h"
#include "folderlib/dates/parsers/quicktime_date.h"
#include "folderlib/dates/parsers/x3f_date.h"

namespace kel::folderlib::parsers {

std::optional<DateFormat> dateFormatOf(std::string_view fileName) {
  const MediaFormat* format = mediaFormatOf(fileName);
  // The format's own reader field is optional too, so a media format without a reader gives
  // nullopt just as an unknown name does.
  return format ? format->reader : std::nullopt;
}

FormatDate readFormatDate(ByteSource& source, DateFormat format) {
  switch (format) {
    case DateFormat::heif:
      return readHeifDate(source);
    case DateFormat::quickTime:
      return readQuickTimeDate(source);
    case DateFormat::cr3:
      return readCr3Date(source);
    case DateFormat::avchd:
      return readAvchdDate(source);
    case DateFormat::x3f:
      return readX3fDate(source);
    case DateFormat::gif:
      return readGifDate(source);
    case DateFormat::matroska:
      return readMatroskaDate(source);
    case DateFormat::asf:
      return readAsfDate(source);
    case DateFormat::avi:
      return readAviDate(source);
  }
  // A value that matches no case ends here; leaving out a default label lets compilers warn about
  // a forgotten enumerator.
  return FormatDate::undetermined();
}

FormatDate readFormatDateOfFile(const std::string& file, DateFormat format,
                                std::optional<std::uint64_t> size) {
  FileBytes bytes(file, size);
  if (!bytes.isOpen()) return FormatDate::undetermined();
  return readFormatDate(bytes, format);
}

}  // namespace kel::folderlib::parsers
