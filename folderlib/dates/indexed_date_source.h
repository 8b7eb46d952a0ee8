// Capture dates from the metadata index where it knows the file's version, else from a reader.
#pragma once

#include <memory>

#include "folderlib/dates/file_date_source.h"
#include "folderlib/dates/index/metadata_index.h"

namespace kel::folderlib {

// Looks every file up in the index, in the walk's order; the misses go to the reader in one
// batch and what it finds is recorded. Tells the index when the walk went through the library.
class IndexedDateSource : public FileDateSource {
 public:
  IndexedDateSource(std::unique_ptr<FileDateSource> reader, std::unique_ptr<MetadataIndex> index);

  std::vector<CaptureAnswer> read(const std::vector<FileToDate>& files) override;
  void walkFinished() override;

 private:
  std::unique_ptr<FileDateSource> reader_;
  std::unique_ptr<MetadataIndex> index_;
};

}  // namespace kel::folderlib
