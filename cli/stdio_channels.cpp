#include "cli/stdio_channels.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "text/utf8.h"

namespace kel::cli {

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
  // One write call for the whole line, so lines from different threads never interleave; the
  // loop only finishes a write the kernel cut short.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(errFd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace kel::cli
