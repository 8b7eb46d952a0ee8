/*
 * Matches the first argument against three exact command names, checks the operands and hands over
 * to that command's run function; a rejected command line ends in usageError, after its own
 * diagnostic if it has one.
 */
#include "cli/dispatch.h"

#include "export/run_export.h"
#include "list/parse_list_since_arg.h"
#include "list/run_list.h"
#include "photos/run_auth.h"
#include "text/utf8.h"

namespace kel::cli {

namespace {

int usageError(output::OutputChannels& out) {
  out.writeStderr(kUsageText);
  return 2;
}

}  // namespace

int dispatch(const std::vector<std::string>& args, output::OutputChannels& out,
             const LibraryFactory& openLibrary) {
  if (args.empty()) return usageError(out);
  const std::string command = text::toValidUtf8(args[0]);

  if (command == "auth") {
    // The temporary library lives to the end of this statement, so it outlasts the command and is
    // destroyed before the return.
    photos::runAuth(*openLibrary(), out);
    return 0;
  }

  if (command == "list") {
    std::vector<std::string> options;
    for (auto arg = args.begin() + 1; arg != args.end(); ++arg) {
      options.push_back(text::toValidUtf8(*arg));
    }
    const auto parsed = list::parseListSinceArg(options);
    if (parsed.error) {
      out.writeStderr(*parsed.error);
      return usageError(out);
    }
    return list::runList(*openLibrary(), out, parsed.date);
  }

  if (command == "export") {
    // The count includes the command name: export X/0 has size 2 and fails, and elements past the
    // third are ignored.
    if (args.size() < 3) return usageError(out);
    // The output folder is a path and keeps its bytes; the id is a text like all the others.
    return exporting::runExport(*openLibrary(), out, text::toValidUtf8(args[1]), args[2]);
  }

  out.writeStderr("Unknown command: " + command);
  return usageError(out);
}

}  // namespace kel::cli
