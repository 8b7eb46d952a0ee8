#include "folderlib/dates/quick_date_source.h"

namespace kel::folderlib {

QuickDate quickCaptureDateOf(const FileToDate& file) {
  // Sidecars are small text files that this process reads whole.
  if (file.sidecar != SidecarFormat::none) {
    const auto wall = readSidecarDate(file.path, file.sidecar);
    return QuickDate{true, wall ? std::optional<CaptureTime>(captureTimeOf(*wall)) : std::nullopt};
  }
  return quickCaptureDate(file.path, file.kind, static_cast<std::uint64_t>(file.info.st_size));
}

QuickFirstDateSource::QuickFirstDateSource(QuickDateFunction quick,
                                           ReaderSourceLauncher makeFullReaders)
    : quick_(std::move(quick)), makeFullReaders_(std::move(makeFullReaders)) {}

std::vector<CaptureAnswer> QuickFirstDateSource::read(const std::vector<FileToDate>& files) {
  std::vector<CaptureAnswer> dates(files.size());
  std::vector<QuickDate> quickDates(files.size());
  // Reading a file's first bytes is mostly system-call work, which two threads can share.
  helper_.forEach(
      files.size(), [&](std::size_t i) { quickDates[i] = quick_(files[i]); }, kMinimumToShare);
  std::vector<FileToDate> unanswered;
  std::vector<std::size_t> unansweredIndices;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const QuickDate& quick = quickDates[i];
    if (quick.answered) {
      dates[i].date = quick.date;
    } else {
      unanswered.push_back(files[i]);
      unansweredIndices.push_back(i);
    }
  }
  if (unanswered.empty()) return dates;
  if (!fullReaders_) fullReaders_ = makeFullReaders_();
  const auto read = fullReaders_->read(unanswered);
  for (std::size_t k = 0; k < unanswered.size() && k < read.size(); ++k) {
    dates[unansweredIndices[k]] = read[k];
  }
  return dates;
}

}  // namespace kel::folderlib
