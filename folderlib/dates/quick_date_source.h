// Capture dates read in this process where the quick reader can tell, from other readers where
// it cannot.
#pragma once

#include <functional>
#include <memory>

#include "folderlib/dates/file_date_source.h"
#include "folderlib/dates/helper_thread.h"
#include "folderlib/dates/parsers/quick_capture_date.h"

namespace kel::folderlib {

using QuickDateFunction = std::function<DateAnswer<CaptureTime>(const FileToDate& file)>;

// quickCaptureDate with what the walk knows of the file.
DateAnswer<CaptureTime> quickCaptureDateOf(const FileToDate& file);

// Starts the full readers (the reader processes) and gives the source that asks them.
using ReaderSourceLauncher = std::function<std::unique_ptr<FileDateSource>()>;

// Asks `quick` about every file (on two threads when there are enough of them; `quick` must be
// safe to call from both) and sends only the unanswered files, in one batch and in their order,
// to the full readers: media files the quick reader cannot tell, and any file it leaves to
// another process (one on a network share). The full readers are made at the first file that
// needs them, so a run that the quick reader or the index answers whole never makes them.
//
// With `leftToFullReaders`, which tells the files that `quick` leaves to the full readers without
// reading them (those on a share), the full readers are made as soon as such a file is expected,
// so they are ready when it is read, if it is.
class QuickFirstDateSource : public FileDateSource {
 public:
  QuickFirstDateSource(QuickDateFunction quick, ReaderSourceLauncher makeFullReaders,
                       std::function<bool(const FileToDate&)> leftToFullReaders = {});

  void expect(const std::vector<FileToDate>& files) override;
  std::vector<DateAnswer<CaptureTime>> read(const std::vector<FileToDate>& files) override;

 private:
  static constexpr std::size_t kMinimumToShare = 4;

  QuickDateFunction quick_;
  ReaderSourceLauncher makeFullReaders_;
  std::function<bool(const FileToDate&)> leftToFullReaders_;
  std::unique_ptr<FileDateSource> fullReaders_;
  HelperThread helper_;
};

}  // namespace kel::folderlib
