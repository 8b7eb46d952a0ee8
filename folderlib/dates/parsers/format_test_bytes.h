// Hand-made file bytes for tests of the format date readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/format_date.h"
#include "folderlib/dates/parsers/format_readers.h"

namespace kel::folderlib::testing {

// Unsigned integers of `bytes` bytes, big- or little-endian.
std::string be(std::uint64_t value, int bytes);
std::string le(std::uint64_t value, int bytes);

// An ISO base media box, and a full box (version, zero flags, then `content`).
std::string box(std::string_view type, std::string_view content);
std::string fullBox(std::string_view type, int version, std::string_view content);

// A little-endian TIFF structure with these Exif IFD date texts (empty ones left out).
std::string exifTiff(std::string_view dateTimeOriginal, std::string_view subSeconds = "",
                     std::string_view offset = "");

// An XMP packet with `properties` (attributes or elements) in its description.
std::string xmpPacket(std::string_view properties);

FormatDate readBytes(DateFormat format, std::string_view bytes);

// "found 2021-04-11 15:47:53.054 -05:00", "found 2009-11-28 13:05:20.000" (no zone), "none" or
// "undetermined": one text to compare in tables.
std::string describe(const FormatDate& date);

}  // namespace kel::folderlib::testing
