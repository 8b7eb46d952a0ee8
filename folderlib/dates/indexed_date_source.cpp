#include "folderlib/dates/indexed_date_source.h"

namespace kel::folderlib {

IndexedDateSource::IndexedDateSource(std::unique_ptr<FileDateSource> reader,
                                     std::unique_ptr<MetadataIndex> index)
    : reader_(std::move(reader)), index_(std::move(index)) {}

std::vector<std::optional<CaptureAnswer>> IndexedDateSource::known(
    const std::vector<FileToDate>& files) {
  std::vector<std::optional<CaptureAnswer>> answers(files.size());
  if (!index_) return answers;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto date = index_->lookup(files[i].relativePath, fileStampOf(files[i].info))) {
      answers[i] = CaptureAnswer{*date, true};
    }
  }
  return answers;
}

std::vector<CaptureAnswer> IndexedDateSource::read(const std::vector<FileToDate>& files) {
  auto answers = reader_->read(files);
  if (!index_) return answers;
  for (std::size_t i = 0; i < files.size() && i < answers.size(); ++i) {
    // A file that could not be read this time is read again next time, unless its reads keep
    // timing out.
    if (answers[i].settled) {
      index_->record(files[i].relativePath, fileStampOf(files[i].info), answers[i].date);
    } else if (answers[i].timedOut) {
      index_->recordTimeout(files[i].relativePath, fileStampOf(files[i].info));
    }
  }
  return answers;
}

void IndexedDateSource::walkFinished() {
  if (index_) index_->finishCompleteWalk();
}

}  // namespace kel::folderlib
