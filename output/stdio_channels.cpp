#include "output/stdio_channels.h"

#include <string>

#include "system/file_io.h"
#include "text/utf8.h"

namespace kel::output {

void StdioChannels::writeStdoutLine(std::string_view encodedRecord) {
  std::fwrite(encodedRecord.data(), 1, encodedRecord.size(), out_);
  std::fputc('\n', out_);
}

void StdioChannels::flushStdout() { std::fflush(out_); }

void StdioChannels::writeStderr(std::string_view text) {
  if (!text::isValidUtf8(text)) return;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  // One write call for the whole line, so lines from different threads never interleave;
  // writeAll only finishes a write the kernel cut short. A failed write has no one to tell.
  system::writeAll(errFd_, line.data(), line.size());
}

}  // namespace kel::output
