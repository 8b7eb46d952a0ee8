// The real output channels: records through the C library's buffered standard output, lines on
// standard error straight to the file descriptor.
#pragma once

#include <cstdio>

#include "output/output_channels.h"

namespace kel::output {

class StdioChannels : public OutputChannels {
 public:
  // Records go to out, lines to the descriptor errFd; the process's standard streams by default.
  explicit StdioChannels(std::FILE* out = stdout, int errFd = 2) : out_(out), errFd_(errFd) {}

  void writeStdoutLine(std::string_view encodedRecord) override;
  void flushStdout() override;
  void writeStderr(std::string_view text) override;

 private:
  std::FILE* out_;
  int errFd_;
};

}  // namespace kel::output
