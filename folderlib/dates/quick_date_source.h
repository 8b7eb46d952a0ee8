// Capture dates read in this process where the quick reader can tell, from other readers where
// it cannot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "folderlib/dates/disk_reads.h"
#include "folderlib/dates/file_date_source.h"
#include "folderlib/dates/parsers/quick_capture_date.h"
#include "system/helper_threads.h"

namespace kel::folderlib::dates {

using QuickDateFunction =
    std::function<parsers::DateAnswer<parsers::CaptureTime>(const FileToDate& file)>;

// quickCaptureDate with what the walk knows of the file.
parsers::DateAnswer<parsers::CaptureTime> quickCaptureDateOf(const FileToDate& file);

// Starts the full readers (the reader processes) and gives the source that asks them.
using ReaderSourceLauncher = std::function<std::unique_ptr<FileDateSource>()>;

// How much the calling thread has read from disks so far, in any unit (diskBlocksReadByThisThread).
using DiskReadCounter = std::function<std::uint64_t()>;

// Asks `quick` about every file (on several threads when there are enough of them; `quick` must
// be safe to call from all of them) and sends only the unanswered files, in one batch and in their
// order, to the full readers: media files the quick reader cannot tell, and any file it leaves to
// another process (one on a network share). The full readers are made at the first file that
// needs them, so a run that the quick reader or the index answers whole never makes them.
//
// A batch runs on kReadingThreads when the calling thread's reads in the batch before went to the
// disk (`diskReads` rose), as is assumed for the first batch: then each thread mostly waits on the
// disk, and more of them keep more reads in flight. After a batch the cache served, the next runs
// on two threads: the reading is CPU work then, which more threads than cores would only slow.
//
// With `leftToFullReaders`, which tells the files that `quick` leaves to the full readers without
// reading them (those on a share), the full readers are made as soon as such a file is expected,
// so they are ready when it is read, if it is.
class QuickFirstDateSource : public FileDateSource {
 public:
  QuickFirstDateSource(QuickDateFunction quick, ReaderSourceLauncher makeFullReaders,
                       DiskReadCounter diskReads = diskBlocksReadByThisThread,
                       std::function<bool(const FileToDate&)> leftToFullReaders = {});

  void expect(const std::vector<FileToDate>& files) override;
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> read(
      const std::vector<FileToDate>& files) override;

 private:
  static constexpr std::size_t kMinimumToShare = 4;
  // Threads reading at once, the calling one included, while reads go to the disk (the first
  // run after boot): the number of reads in flight, enough to keep an SSD's queue busy; on a
  // spinning disk, a set of nearby requests (files of one batch) that its scheduler can order.
  static constexpr std::size_t kReadingThreads = 16;
  static constexpr std::size_t kThreadsWhileCached = 2;

  QuickDateFunction quick_;
  ReaderSourceLauncher makeFullReaders_;
  DiskReadCounter diskReads_;
  bool lastBatchReadDisk_ = true;
  std::function<bool(const FileToDate&)> leftToFullReaders_;
  std::unique_ptr<FileDateSource> fullReaders_;
  system::HelperThreads helpers_{kReadingThreads - 1};
};

}  // namespace kel::folderlib::dates
