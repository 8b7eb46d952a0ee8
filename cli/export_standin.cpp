// Temporary: lets the binary link before the export command is built. Remove with the merge of
// export/, whose kel_export target replaces this one.
#include "export/run_export.h"
#include "photos/access_gate.h"

namespace kel::exporting {

int runExport(photos::PhotoLibrary& library, cli::OutputChannels& out, std::string_view,
              std::string_view) {
  if (!photos::passAccessGate(library, out)) return 3;
  out.writeStderr("Export is not available in this build");
  return 1;
}

}  // namespace kel::exporting
