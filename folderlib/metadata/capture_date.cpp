/*
 * Chooses the reader by kind: videos go to readVideoCaptureDate, anything else to
 * readPhotoCaptureDate, and the answer returns unchanged.
 */
#include "folderlib/metadata/capture_date.h"

#include "folderlib/metadata/photo_capture_date.h"
#include "folderlib/metadata/video_capture_date.h"

namespace kel::folderlib {

std::optional<photos::Instant> readCaptureDate(const std::filesystem::path& file, MediaKind kind) {
  return kind == MediaKind::video ? readVideoCaptureDate(file) : readPhotoCaptureDate(file);
}

}  // namespace kel::folderlib
