// The tool's two output channels: result records on standard output, human-readable lines on
// standard error. Handlers take them from their caller so tests can observe every byte and flush.
#pragma once

#include <string_view>

namespace kel::output {

class OutputChannels {
 public:
  virtual ~OutputChannels() = default;
  // One encoded record and a line feed, into standard output's buffer; never flushes.
  virtual void writeStdoutLine(std::string_view encodedRecord) = 0;
  // Sends what standard output buffers to its reader.
  virtual void flushStdout() = 0;
  // One line (a line feed is added) written at once in a single write. A text that is not
  // valid UTF-8 is dropped without output. Safe to call from a handler thread.
  virtual void writeStderr(std::string_view text) = 0;
};

}  // namespace kel::output
