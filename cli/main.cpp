// Entry point: the process arguments, the real output channels and the user's photo library,
// then the process ends with the command's status.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "folderlib/folder_library.h"
#include "output/stdio_channels.h"

namespace {

// A standard descriptor that the caller left closed would be handed to the next file opened,
// and output meant for it would land in that file: hold each closed one on /dev/null instead.
void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open takes the lowest free number, which is fd itself; anything else means no /dev/null.
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      std::_Exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  const std::vector<std::string> args(argv + 1, argv + argc);

  kel::output::StdioChannels channels;
  const int code = kel::cli::dispatch(args, channels, [&channels] {
    return kel::folderlib::openUserLibrary(
        [&channels](std::string_view line) { channels.writeStderr(line); });
  });
  std::exit(code);
}
