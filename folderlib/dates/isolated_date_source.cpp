#include "folderlib/dates/isolated_date_source.h"

#include <algorithm>
#include <cstdint>

#include "folderlib/dates/isolated_date_readers.h"

namespace kel::folderlib {

IsolatedDateSource::IsolatedDateSource(std::filesystem::path readerProgram,
                                       std::function<void(std::string_view line)> diagnostics)
    : program_(std::move(readerProgram)),
      readers_(std::make_unique<IsolatedDateReaders>(program_, 2)),
      diagnostics_(std::move(diagnostics)) {}

IsolatedDateSource::~IsolatedDateSource() = default;

std::vector<CaptureAnswer> IsolatedDateSource::read(const std::vector<FileToDate>& files) {
  // Unread files keep their files' dates this time and are read again next time.
  std::vector<CaptureAnswer> answers(files.size(), CaptureAnswer{std::nullopt, false});
  std::vector<ReaderRequest> requests;
  requests.reserve(files.size());
  for (const auto& file : files) {
    requests.emplace_back(file.path, file.kind, static_cast<std::uint64_t>(file.info.st_dev),
                          file.sidecar);
  }
  std::vector<ReadOutcome> outcomes;
  try {
    const auto dates = readers_->readAll(requests, &outcomes);
    for (std::size_t i = 0; i < answers.size() && i < dates.size(); ++i) {
      answers[i].date = dates[i];
      answers[i].settled = outcomes[i] == ReadOutcome::answered;
      answers[i].timedOut = outcomes[i] == ReadOutcome::hung;
    }
  } catch (...) {
  }
  const bool unserved =
      std::find(outcomes.begin(), outcomes.end(), ReadOutcome::noReader) != outcomes.end();
  if (unserved && !warned_ && diagnostics_) {
    warned_ = true;
    diagnostics_("Cannot run " + program_.string() + " (" +
                 readers_->startFailure().value_or("no reader started") +
                 "), so the dates of some files fall back to their file times.");
  }
  return answers;
}

}  // namespace kel::folderlib
