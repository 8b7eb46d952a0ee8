// The command line: picks the command named by the first argument and runs it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/output_channels.h"
#include "photos/photo_library.h"

namespace kel::cli {

inline constexpr std::string_view kUsageText =
    "Usage: kel-photos <auth | list [--since <ISO>] | export <id> <outDir>>";

using LibraryFactory = std::function<std::unique_ptr<photos::PhotoLibrary>()>;

// Runs the command that args (the process arguments without the program path, as bytes) name and
// returns the process exit status: the command's own, or 2 for a usage error. Arguments are read
// as UTF-8 texts, invalid bytes replaced by U+FFFD, except export's output folder, which is a path
// and used byte for byte. The library is opened only once the arguments are known to be usable,
// and is closed again, its handler threads finished, before this returns.
int dispatch(const std::vector<std::string>& args, output::OutputChannels& out,
             const LibraryFactory& openLibrary);

}  // namespace kel::cli
