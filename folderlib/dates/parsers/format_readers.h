// The tool's own date readers by file format, chosen by the file's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"
#include "folderlib/dates/parsers/media_formats.h"

namespace kel::folderlib::parsers {

// The reader for a file name's extension (mediaFormatOf); nullopt when no reader takes it.
std::optional<DateFormat> dateFormatOf(std::string_view fileName);

FormatDate readFormatDate(ByteSource& source, DateFormat format);

// Opens `file` once and reads it with the format's reader; undetermined when it cannot be
// opened. `size`, when known from stat, spares a system call.
FormatDate readFormatDateOfFile(const std::string& file, DateFormat format,
                                std::optional<std::uint64_t> size = std::nullopt);

}  // namespace kel::folderlib::parsers
