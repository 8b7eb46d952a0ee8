// Capture dates of common photos and videos (JPEG, TIFF-based raws, HEIC, MOV, MP4 and more),
// read in this process without a full metadata library. Standard library only, so the listing
// process itself can call it and send only the files it cannot answer to IsolatedDateReaders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "folderlib/dates/parsers/capture_time.h"
#include "folderlib/dates/parsers/date_answer.h"
#include "folderlib/dates/parsers/media_kind.h"
#include "photos/instant.h"

namespace kel::folderlib::parsers {

// Reads the EXIF date tags of photos whose format the EXIF reader takes (mediaFormatOf) from
// their first 64 KB, and the files one of the own format readers takes (dateFormatOf) with a few
// bounded reads. Whenever it answers, the answer is the full reader's, or the right one where the
// full reader is known to miss it (a HEIF Exif item at a base offset, AVCHD, X3F, GIF XMP, cut
// Matroska, AVI date texts in EXIF form and INFO dates, the movie header of a HEIF image
// sequence). Never throws; undetermined (only the full reader, readCaptureDateInFull, can tell) for
// other names, and files it cannot read or finds unusual. `size`, when known, spares a read call
// on small files.
DateAnswer<CaptureTime> quickCaptureDate(const std::string& file, MediaKind kind,
                                         std::optional<std::uint64_t> size = std::nullopt);

}  // namespace kel::folderlib::parsers
