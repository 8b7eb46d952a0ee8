#include "folderlib/dates/isolated_date_source.h"

#include <unistd.h>

#include "folderlib/dates/readers/isolated_date_readers.h"

namespace kel::folderlib {

IsolatedDateSource::IsolatedDateSource(const std::filesystem::path& readerProgram) {
  // Without its reader program the tool is not installed whole; no reader could start.
  if (readerProgram.empty() || access(readerProgram.c_str(), X_OK) != 0) return;
  try {
    readers_ = std::make_unique<IsolatedDateReaders>(readerProgram, 2);
  } catch (...) {
    // Without reader processes every asset keeps its files' dates; parsing here is unsafe.
  }
}

IsolatedDateSource::~IsolatedDateSource() = default;

std::vector<CaptureAnswer> IsolatedDateSource::read(const std::vector<FileToDate>& files) {
  // Unread files keep their files' dates this time and are read again next time.
  std::vector<CaptureAnswer> answers(files.size(), CaptureAnswer{std::nullopt, false});
  if (!readers_) return answers;
  std::vector<ReaderRequest> requests;
  requests.reserve(files.size());
  for (const auto& file : files) requests.push_back(ReaderRequest{file.path, file.kind});
  try {
    std::vector<bool> settled;
    const auto dates = readers_->readAll(requests, &settled);
    for (std::size_t i = 0; i < answers.size() && i < dates.size(); ++i) {
      answers[i] = {dates[i], i < settled.size() && settled[i]};
    }
  } catch (...) {
  }
  return answers;
}

}  // namespace kel::folderlib
