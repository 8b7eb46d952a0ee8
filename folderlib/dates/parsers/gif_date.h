// Capture dates of GIF images: the XMP packet some editors embed.
#pragma once

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib::parsers {

// How much of a GIF the reader walks: XMP sits before or right after the first frames.
inline constexpr std::uint64_t kGifScanBytes = 1024 * 1024;

// Walks the GIF blocks to the "XMP DataXMP" application extension and reads the XMP date
// (see xmpCaptureDate). None when the trailer comes first or the XMP holds no date;
// undetermined when a block is broken, the XMP is over 64 KB or the walk passes kGifScanBytes.
// Never allocates, never throws.
FormatDate readGifDate(ByteSource& source);

}  // namespace kel::folderlib::parsers
