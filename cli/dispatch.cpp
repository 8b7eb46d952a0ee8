#include "cli/dispatch.h"

#include "export/run_export.h"
#include "list/parse_list_since_arg.h"
#include "list/run_list.h"
#include "photos/run_auth.h"

namespace kel::cli {

namespace {

int usageError(OutputChannels& out) {
  out.writeStderr(kUsageText);
  return 2;
}

}  // namespace

int dispatch(const std::vector<std::string>& args, OutputChannels& out,
             const LibraryFactory& openLibrary) {
  if (args.empty()) return usageError(out);
  const std::string& command = args[0];

  if (command == "auth") {
    photos::runAuth(*openLibrary(), out);
    return 0;
  }

  if (command == "list") {
    const auto parsed = list::parseListSinceArg({args.begin() + 1, args.end()});
    if (parsed.error) {
      out.writeStderr(*parsed.error);
      return usageError(out);
    }
    return list::runList(*openLibrary(), out, parsed.date);
  }

  if (command == "export") {
    if (args.size() < 3) return usageError(out);
    return exporting::runExport(*openLibrary(), out, args[1], args[2]);
  }

  out.writeStderr("Unknown command: " + command);
  return usageError(out);
}

}  // namespace kel::cli
