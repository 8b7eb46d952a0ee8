/*
 * Turns a batch of files into capture dates by handing it to reader processes. Answers start out
 * as noReader and are overwritten by position, so the result has one answer per file in input
 * order whatever the readers return. Files counted as being on a share can raise the number of
 * readers before the batch is sent. A failure to start readers shows up as noReader answers and at
 * most one diagnostic line per object.
 */
#include "folderlib/dates/isolated_date_source.h"

#include <algorithm>
#include <cstdint>

#include "folderlib/dates/isolated_date_readers.h"

namespace kel::folderlib::dates {

// readers_ is built from program_, not from the parameter, which has been moved from by then;
// program_ must therefore stay declared before readers_.
IsolatedDateSource::IsolatedDateSource(std::filesystem::path readerProgram,
                                       std::function<void(std::string_view line)> diagnostics,
                                       std::function<bool(const FileToDate&)> onShare)
    : program_(std::move(readerProgram)),
      readers_(std::make_unique<IsolatedDateReaders>(program_, kLocalProcesses)),
      diagnostics_(std::move(diagnostics)),
      onShare_(std::move(onShare)) {}

// Defined here, where IsolatedDateReaders is complete, because the header only forward-declares it
// and unique_ptr needs the full type to delete it.
IsolatedDateSource::~IsolatedDateSource() = default;

std::vector<parsers::DateAnswer<parsers::CaptureTime>> IsolatedDateSource::read(
    const std::vector<FileToDate>& files) {
  // Unread files keep their files' dates this time and are read again next time.
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> answers(
      files.size(),
      parsers::DateAnswer<parsers::CaptureTime>::unknown(parsers::UnknownDate::noReader));
  // A few files gain little from more readers, and each costs a fork.
  if (onShare_) {
    const auto shared = std::count_if(files.begin(), files.end(), onShare_);
    // Integer division rounds down before the cap: 7 share files ask for 0, 20 ask for 2, and 64
    // or more ask for 8.
    readers_->widen(
        static_cast<int>(std::min<std::ptrdiff_t>(kShareProcesses, shared / kShareFilesPerReader)));
  }
  std::vector<ReaderRequest> requests;
  requests.reserve(files.size());
  for (const auto& file : files) {
    requests.emplace_back(file.path, file.kind, static_cast<std::uint64_t>(file.info.device),
                          file.sidecar);
  }
  bool unserved = false;
  // If readAll throws, the answers stay noReader and unserved stays false, so no line is sent and
  // a later read can still send it.
  try {
    const auto read = readers_->readAll(requests);
    for (std::size_t i = 0; i < answers.size() && i < read.size(); ++i) answers[i] = read[i];
    unserved = std::any_of(read.begin(), read.end(),
                           [](const parsers::DateAnswer<parsers::CaptureTime>& answer) {
                             return answer.whyUnknown() == parsers::UnknownDate::noReader;
                           });
  } catch (...) {
  }
  if (unserved && !warned_ && diagnostics_) {
    // Set before the call, so a callback that throws is not called again by the next read.
    warned_ = true;
    diagnostics_("Cannot run " + program_.string() + " (" +
                 readers_->startFailure().value_or("no reader started") +
                 "), so the dates of some files fall back to their file times.");
  }
  return answers;
}

}  // namespace kel::folderlib::dates
