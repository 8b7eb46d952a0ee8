#include "folderlib/dates/quick_date_source.h"

#include <algorithm>

namespace kel::folderlib::dates {

parsers::DateAnswer<parsers::CaptureTime> quickCaptureDateOf(const FileToDate& file) {
  // Sidecars are small text files that this process reads whole.
  if (file.sidecar != parsers::SidecarFormat::none) {
    const auto wall = sidecars::readSidecarDate(file.path, file.sidecar);
    return wall ? parsers::DateAnswer<parsers::CaptureTime>::found(parsers::captureTimeOf(*wall))
                : parsers::DateAnswer<parsers::CaptureTime>::none();
  }
  return quickCaptureDate(file.path, file.kind, static_cast<std::uint64_t>(file.info.size));
}

QuickFirstDateSource::QuickFirstDateSource(QuickDateFunction quick,
                                           ReaderSourceLauncher makeFullReaders,
                                           DiskReadCounter diskReads,
                                           std::function<bool(const FileToDate&)> leftToFullReaders)
    : quick_(std::move(quick)),
      makeFullReaders_(std::move(makeFullReaders)),
      diskReads_(std::move(diskReads)),
      leftToFullReaders_(std::move(leftToFullReaders)) {}

void QuickFirstDateSource::expect(const std::vector<FileToDate>& files) {
  if (!fullReaders_ && leftToFullReaders_ &&
      std::any_of(files.begin(), files.end(), leftToFullReaders_)) {
    fullReaders_ = makeFullReaders_();
  }
}

std::vector<parsers::DateAnswer<parsers::CaptureTime>> QuickFirstDateSource::read(
    const std::vector<FileToDate>& files) {
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> dates(
      files.size(), parsers::DateAnswer<parsers::CaptureTime>::none());
  // Reading a file's first bytes is system-call work and, when the file is not cached, a wait on
  // the disk: then many threads keep many reads in flight.
  const std::size_t threads = lastBatchReadDisk_ ? kReadingThreads : kThreadsWhileCached;
  const std::uint64_t readBefore = diskReads_();
  helpers_.forEach(
      files.size(), [&](std::size_t i) { dates[i] = quick_(files[i]); }, kMinimumToShare,
      threads - 1);
  lastBatchReadDisk_ = diskReads_() != readBefore;
  std::vector<FileToDate> unanswered;
  std::vector<std::size_t> unansweredIndices;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!dates[i].isKnown()) {
      unanswered.push_back(files[i]);
      unansweredIndices.push_back(i);
    }
  }
  if (unanswered.empty()) return dates;
  if (!fullReaders_) fullReaders_ = makeFullReaders_();
  const auto read = fullReaders_->read(unanswered);
  // Files the full readers give no answer for count as without a date.
  for (std::size_t k = 0; k < unanswered.size(); ++k) {
    dates[unansweredIndices[k]] =
        k < read.size() ? read[k] : parsers::DateAnswer<parsers::CaptureTime>::none();
  }
  return dates;
}

}  // namespace kel::folderlib::dates
