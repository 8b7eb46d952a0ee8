/*
 * Chooses the reader for a file: quickCaptureDate gets the first try, and a file it leaves
 * unanswered goes to the video or photo reader by its kind.
 */
#include "folderlib/dates/reader_program/capture_date.h"

#include "folderlib/dates/parsers/quick_capture_date.h"
#include "folderlib/dates/reader_program/photo_capture_date.h"
#include "folderlib/dates/reader_program/video_capture_date.h"

namespace kel::folderlib::reader_program {

std::optional<parsers::CaptureTime> readCaptureDate(const std::filesystem::path& file,
                                                    parsers::MediaKind kind) {
  // A known answer can also be that there is no date, which ends the search here without the full
  // readers.
  if (const auto quick = parsers::quickCaptureDate(file, kind); quick.isKnown())
    return quick.dateIfAny();
  return readCaptureDateInFull(file, kind);
}

std::optional<parsers::CaptureTime> readCaptureDateInFull(const std::filesystem::path& file,
                                                          parsers::MediaKind kind) {
  return kind == parsers::MediaKind::video ? readVideoCaptureDate(file)
                                           : readPhotoCaptureDate(file);
}

}  // namespace kel::folderlib::reader_program
