// Capture dates of photo and video files, read from their metadata.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "folderlib/dates/parsers/capture_time.h"
#include "folderlib/dates/parsers/media_kind.h"

namespace kel::folderlib::reader_program {

// Reads the capture date in this process: common JPEG and TIFF-based photos with
// quickCaptureDate, the rest with readCaptureDateInFull. nullopt when the file holds no readable
// date. Never throws; may crash or hang on hostile files, which is why the library calls it
// through IsolatedDateReaders.
std::optional<parsers::CaptureTime> readCaptureDate(const std::filesystem::path& file,
                                                    parsers::MediaKind kind);

// The full readers alone: photos with exiv2, videos with libavformat. For files quickCaptureDate
// left unanswered; otherwise as readCaptureDate.
std::optional<parsers::CaptureTime> readCaptureDateInFull(const std::filesystem::path& file,
                                                          parsers::MediaKind kind);

}  // namespace kel::folderlib::reader_program
