// Output channels that record what a handler wrote, and when it flushed, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "output/output_channels.h"

namespace kel::testing {

class CapturedOutput : public output::OutputChannels {
 public:
  void writeStdoutLine(std::string_view encodedRecord) override;
  void flushStdout() override;
  void writeStderr(std::string_view text) override;

  // Standard output lines, whether flushed or not.
  std::vector<std::string> stdoutLines() const;
  // Standard output lines that a reader has received so far (up to the last flush).
  std::vector<std::string> flushedLines() const;
  // After each flush, how many lines had been written in all at that moment.
  std::vector<std::size_t> flushPoints() const;
  std::vector<std::string> stderrLines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> stdout_;
  std::vector<std::size_t> flushes_;
  std::vector<std::string> stderr_;
};

}  // namespace kel::testing
