// Capture dates read by reader processes, so a file that crashes or hangs a parser costs only
// its own date.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "folderlib/dates/file_date_source.h"

namespace kel::folderlib {

class IsolatedDateReaders;

class IsolatedDateSource : public FileDateSource {
 public:
  // Readers forked from one run of `readerProgram`. A program that is missing, cannot run or does
  // not answer starts no reader: every answer is then unsettled.
  explicit IsolatedDateSource(const std::filesystem::path& readerProgram);
  ~IsolatedDateSource() override;

  // Unread files (no reader, a hung reader) get unsettled answers without a date.
  std::vector<CaptureAnswer> read(const std::vector<FileToDate>& files) override;

 private:
  std::unique_ptr<IsolatedDateReaders> readers_;
};

}  // namespace kel::folderlib
