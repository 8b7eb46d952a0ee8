// Capture dates read by reader processes, so a file that crashes or hangs a parser costs only
// its own date.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "folderlib/dates/file_date_source.h"

namespace kel::folderlib::dates {

class IsolatedDateReaders;

class IsolatedDateSource : public FileDateSource {
 public:
  // Readers forked from one run of `readerProgram`. A program that is missing, cannot run or does
  // not answer starts no reader: every answer is then unsettled, and the first read that needed
  // a reader sends one line saying so to `diagnostics`.
  // A batch holding files for which `onShare` is true is read by one reader per
  // kShareFilesPerReader of them, up to kShareProcesses, as a share's cost is latency; otherwise
  // two readers share the CPU.
  IsolatedDateSource(std::filesystem::path readerProgram,
                     std::function<void(std::string_view line)> diagnostics = {},
                     std::function<bool(const FileToDate&)> onShare = {});
  ~IsolatedDateSource() override;

  // Unread files (no reader, a hung reader, a device whose reads hang) get unsettled answers
  // without a date; those whose reader hung are marked timed out.
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> read(
      const std::vector<FileToDate>& files) override;

  static constexpr int kLocalProcesses = 2;
  static constexpr int kShareProcesses = 8;
  static constexpr int kShareFilesPerReader = 8;

 private:
  std::filesystem::path program_;
  std::unique_ptr<IsolatedDateReaders> readers_;
  std::function<void(std::string_view line)> diagnostics_;
  std::function<bool(const FileToDate&)> onShare_;
  bool warned_ = false;
};

}  // namespace kel::folderlib::dates
