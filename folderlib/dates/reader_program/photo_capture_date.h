// Capture dates of photo files, read with exiv2.
#pragma once

#include <filesystem>
#include <optional>

#include "folderlib/dates/parsers/capture_time.h"

namespace kel::folderlib::reader_program {

// EXIF DateTimeOriginal, else DateTimeDigitized (with their sub-seconds and offsets), else the
// XMP capture date. nullopt when there is none or the file cannot be read. Never throws.
std::optional<parsers::CaptureTime> readPhotoCaptureDate(const std::filesystem::path& file);

}  // namespace kel::folderlib::reader_program
