// Entry point: the process arguments as UTF-8 texts, the real output channels and the user's
// photo library, then the process ends with the command's status.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/stdio_channels.h"
#include "folderlib/folder_library.h"
#include "text/utf8.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kel::text::toValidUtf8(argv[i]));

  kel::cli::StdioChannels channels;
  const int code = kel::cli::dispatch(args, channels, [&channels] {
    return kel::folderlib::openUserLibrary(
        [&channels](std::string_view line) { channels.writeStderr(line); });
  });
  std::exit(code);
}
