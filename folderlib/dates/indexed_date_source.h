// Capture dates from the metadata index where it knows the file's version, else from a reader.
#pragma once

#include <memory>

#include "folderlib/dates/file_date_source.h"
#include "folderlib/dates/index/metadata_index.h"

namespace kel::folderlib::dates {

// Knows what the index holds for this version of each file; reads with the reader and records
// what it finds. Tells the index when the walk went through the library.
class IndexedDateSource : public FileDateSource {
 public:
  IndexedDateSource(std::unique_ptr<FileDateSource> reader,
                    std::unique_ptr<index::MetadataIndex> index);

  // Looks the files up in the index, which must be asked in the walk's order, after telling the
  // reader to expect them.
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> known(
      const std::vector<FileToDate>& files) override;
  // Reads with the reader, in one batch, and records every settled answer.
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> read(
      const std::vector<FileToDate>& files) override;
  void walkFinished() override;
  // What the index remembers of the folder.
  std::int64_t folderSinceNs(const files::FolderOnPath& folder) override;
  // What the index remembers of the file, with this source's making as the time of a file met
  // for the first time on a file system that records no birth.
  std::int64_t joinedNs(const std::string& relativePath, const files::FileStatus& info) override;

 private:
  std::unique_ptr<FileDateSource> reader_;
  std::unique_ptr<index::MetadataIndex> index_;
  std::int64_t madeNs_;
};

}  // namespace kel::folderlib::dates
