// Capture dates of video files, read with libavformat.
#pragma once

#include <filesystem>
#include <optional>

#include "folderlib/dates/parsers/capture_time.h"

namespace kel::folderlib::reader_program {

// The QuickTime creationdate value, else the container's creation_time (UTC unless the container
// stores a wall time, as AVI does). Zero dates count as none. Never throws.
std::optional<parsers::CaptureTime> readVideoCaptureDate(const std::filesystem::path& file);

}  // namespace kel::folderlib::reader_program
