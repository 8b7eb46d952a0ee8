#include "folderlib/dates/indexed_date_source.h"

#include <chrono>

namespace kel::folderlib::dates {

IndexedDateSource::IndexedDateSource(std::unique_ptr<FileDateSource> reader,
                                     std::unique_ptr<index::MetadataIndex> index)
    : reader_(std::move(reader)),
      index_(std::move(index)),
      madeNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count()) {}

std::vector<parsers::DateAnswer<parsers::CaptureTime>> IndexedDateSource::known(
    const std::vector<FileToDate>& files) {
  if (!index_) {
    reader_->expect(files);
    return FileDateSource::known(files);
  }
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> answers;
  answers.reserve(files.size());
  std::vector<FileToDate> unanswered;
  for (const auto& file : files) {
    answers.push_back(index_->lookup(file.relativePath, index::fileStampOf(file.info)));
    if (!answers.back().isKnown()) unanswered.push_back(file);
  }
  // The reader is told only of the files it will be asked about, so a batch the index answers
  // whole starts nothing (the reader program, on a share); it still learns of the others before
  // the quick readers take them, and can start meanwhile.
  if (!unanswered.empty()) reader_->expect(unanswered);
  return answers;
}

std::vector<parsers::DateAnswer<parsers::CaptureTime>> IndexedDateSource::read(
    const std::vector<FileToDate>& files) {
  auto answers = reader_->read(files);
  if (!index_) return answers;
  for (std::size_t i = 0; i < files.size() && i < answers.size(); ++i) {
    // A file that could not be read this time is read again next time, unless its reads keep
    // timing out.
    if (answers[i].isKnown()) {
      index_->record(files[i].relativePath, index::fileStampOf(files[i].info),
                     answers[i].dateIfAny());
    } else if (answers[i].whyUnknown() == parsers::UnknownDate::timedOut) {
      index_->recordTimeout(files[i].relativePath, index::fileStampOf(files[i].info));
    }
  }
  return answers;
}

std::int64_t IndexedDateSource::folderSinceNs(const files::FolderOnPath& folder) {
  return index_ ? index_->folderSinceNs(folder) : reader_->folderSinceNs(folder);
}

std::int64_t IndexedDateSource::joinedNs(const std::string& relativePath,
                                         const files::FileStatus& info) {
  return index_ ? index_->joinedNs(relativePath, info.bornNs, madeNs_)
                : reader_->joinedNs(relativePath, info);
}

void IndexedDateSource::walkFinished() {
  if (index_) index_->finishCompleteWalk();
}

}  // namespace kel::folderlib::dates
