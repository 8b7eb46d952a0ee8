// The tool's own date readers by file format, chosen by the file's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib {

enum class DateFormat { heif, quickTime, cr3, avchd, x3f, gif, matroska, asf };

// The reader for a file name's extension (any case): .heic .heif .hif .avif; .mov .mp4 .m4v .3gp
// .3g2 .qt; .cr3; .mts .m2ts; .x3f; .gif; .mkv .webm; .wmv .asf. nullopt for other names.
std::optional<DateFormat> dateFormatOf(std::string_view fileName);

FormatDate readFormatDate(ByteSource& source, DateFormat format);

// Opens `file` once and reads it with the format's reader; undetermined when it cannot be
// opened. `size`, when known from stat, spares a system call.
FormatDate readFormatDateOfFile(const std::string& file, DateFormat format,
                                std::optional<std::uint64_t> size = std::nullopt);

}  // namespace kel::folderlib
