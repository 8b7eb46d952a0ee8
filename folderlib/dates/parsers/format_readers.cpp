#include "folderlib/dates/parsers/format_readers.h"

#include <algorithm>
#include <array>
#include <utility>

#include "folderlib/dates/parsers/asf_date.h"
#include "folderlib/dates/parsers/avchd_date.h"
#include "folderlib/dates/parsers/cr3_date.h"
#include "folderlib/dates/parsers/gif_date.h"
#include "folderlib/dates/parsers/heif_date.h"
#include "folderlib/dates/parsers/matroska_date.h"
#include "folderlib/dates/parsers/quicktime_date.h"
#include "folderlib/dates/parsers/x3f_date.h"

namespace kel::folderlib {

std::optional<DateFormat> dateFormatOf(std::string_view fileName) {
  constexpr std::pair<std::string_view, DateFormat> kExtensions[] = {
      {"heic", DateFormat::heif},     {"heif", DateFormat::heif},
      {"hif", DateFormat::heif},      {"avif", DateFormat::heif},
      {"mov", DateFormat::quickTime}, {"mp4", DateFormat::quickTime},
      {"m4v", DateFormat::quickTime}, {"3gp", DateFormat::quickTime},
      {"3g2", DateFormat::quickTime}, {"mts", DateFormat::avchd},
      {"m2ts", DateFormat::avchd},    {"x3f", DateFormat::x3f},
      {"gif", DateFormat::gif},       {"mkv", DateFormat::matroska},
      {"webm", DateFormat::matroska}, {"wmv", DateFormat::asf},
      {"asf", DateFormat::asf},       {"qt", DateFormat::quickTime},
      {"cr3", DateFormat::cr3},
  };
  const auto name = fileName.substr(fileName.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // A name's leading dot starts no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto extension = name.substr(dot + 1);
  for (const auto& [known, format] : kExtensions) {
    if (std::equal(
            extension.begin(), extension.end(), known.begin(), known.end(),
            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; })) {
      return format;
    }
  }
  return std::nullopt;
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
  }
  return FormatDate::undetermined();
}

FormatDate readFormatDateOfFile(const std::string& file, DateFormat format,
                                std::optional<std::uint64_t> size) {
  FileBytes bytes(file, size);
  if (!bytes.isOpen()) return FormatDate::undetermined();
  return readFormatDate(bytes, format);
}

}  // namespace kel::folderlib
