// Capture dates of HEIF images (HEIC, AVIF): the Exif item the `meta` box locates, and for image
// sequences the movie header.
#pragma once

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib::parsers {

// Follows ftyp -> meta -> iinf (the item of type 'Exif') and iloc (its one extent, in the file
// or in idat; iloc versions 0 to 2, base offsets included) to the Exif item and reads its date
// tags with the EXIF reader. An XMP item counts only when the Exif dates do not convert; it is
// then read for its dates too. Undetermined when a box is broken, an item has several extents
// or lies beyond what is read (64 KB of Exif or XMP). An image sequence (brand msf1 or avis)
// whose items give no date, or that has no meta box, is dated by its movie as readQuickTimeDate
// reads it (moov/mvhd: seconds since 1904, UTC, placeholders refused). Never allocates, never
// throws.
FormatDate readHeifDate(ByteSource& source);

}  // namespace kel::folderlib::parsers
