// Capture dates read in this process where the quick reader can tell, from other readers where
// it cannot.
#pragma once

#include <functional>
#include <memory>

#include "folderlib/dates/file_date_source.h"
#include "folderlib/dates/helper_threads.h"
#include "folderlib/dates/parsers/quick_capture_date.h"

namespace kel::folderlib {

using QuickDateFunction = std::function<DateAnswer<CaptureTime>(const FileToDate& file)>;

// quickCaptureDate with what the walk knows of the file.
DateAnswer<CaptureTime> quickCaptureDateOf(const FileToDate& file);

// Starts the full readers (the reader processes) and gives the source that asks them.
using ReaderSourceLauncher = std::function<std::unique_ptr<FileDateSource>()>;

// Asks `quick` about every file (on several threads when there are enough of them; `quick` must
// be safe to call from all of them) and sends only the unanswered files, in one batch and in their
// order, to the full readers: media files the quick reader cannot tell, and any file it leaves to
// another process (one on a network share). The full readers are made at the first file that
// needs them, so a run that the quick reader or the index answers whole never makes them.
class QuickFirstDateSource : public FileDateSource {
 public:
  QuickFirstDateSource(QuickDateFunction quick, ReaderSourceLauncher makeFullReaders);

  std::vector<DateAnswer<CaptureTime>> read(const std::vector<FileToDate>& files) override;

 private:
  static constexpr std::size_t kMinimumToShare = 4;
  // Threads reading at once, the calling one included. Where the headers are not cached (the
  // first run after boot) each thread waits on the disk for its read, so this is the number of
  // reads in flight: enough to keep an SSD's queue busy, and on a spinning disk a set of nearby
  // requests (the files of one window) that its scheduler can order.
  static constexpr std::size_t kReadingThreads = 16;

  QuickDateFunction quick_;
  ReaderSourceLauncher makeFullReaders_;
  std::unique_ptr<FileDateSource> fullReaders_;
  HelperThreads helpers_{kReadingThreads - 1};
};

}  // namespace kel::folderlib
