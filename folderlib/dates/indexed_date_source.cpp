#include "folderlib/dates/indexed_date_source.h"

namespace kel::folderlib {

IndexedDateSource::IndexedDateSource(std::unique_ptr<FileDateSource> reader,
                                     std::unique_ptr<MetadataIndex> index)
    : reader_(std::move(reader)), index_(std::move(index)) {}

std::vector<CaptureAnswer> IndexedDateSource::read(const std::vector<FileToDate>& files) {
  if (!index_) return reader_->read(files);
  std::vector<CaptureAnswer> dates(files.size());
  std::vector<FileToDate> misses;
  std::vector<std::size_t> missIndices;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto known = index_->lookup(files[i].relativePath, fileStampOf(files[i].info))) {
      dates[i].date = *known;
    } else {
      misses.push_back(files[i]);
      missIndices.push_back(i);
    }
  }
  if (misses.empty()) return dates;
  const auto read = reader_->read(misses);
  for (std::size_t k = 0; k < misses.size() && k < read.size(); ++k) {
    dates[missIndices[k]] = read[k];
    // A file that could not be read this time is read again next time, unless its reads keep
    // timing out.
    if (read[k].settled) {
      index_->record(misses[k].relativePath, fileStampOf(misses[k].info), read[k].date);
    } else if (read[k].timedOut) {
      index_->recordTimeout(misses[k].relativePath, fileStampOf(misses[k].info));
    }
  }
  return dates;
}

void IndexedDateSource::walkFinished() {
  if (index_) index_->finishCompleteWalk();
}

}  // namespace kel::folderlib
