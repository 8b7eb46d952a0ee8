/*
 * Tries the quick reader first and turns to the full reader for the file's kind only when that
 * leaves the file unanswered.
 */
#include "folderlib/dates/reader_program/capture_date.h"

#include "folderlib/dates/parsers/quick_capture_date.h"
#include "folderlib/dates/reader_program/photo_capture_date.h"
#include "folderlib/dates/reader_program/video_capture_date.h"

namespace kel::folderlib {

std::optional<CaptureTime> readCaptureDate(const std::filesystem::path& file, MediaKind kind) {
  // An answer is final even when it holds no date, so the full readers are not asked again.
  if (const auto quick = quickCaptureDate(file, kind); quick.answered) return quick.date;
  return readCaptureDateInFull(file, kind);
}

std::optional<CaptureTime> readCaptureDateInFull(const std::filesystem::path& file,
                                                 MediaKind kind) {
  return kind == MediaKind::video ? readVideoCaptureDate(file) : readPhotoCaptureDate(file);
}

}  // namespace kel::folderlib
