/*
 * Resolves the operands first and starts the transfer only once there is a target; otherwise the
 * failed step's status becomes the result.
 */
#include "export/run_export.h"

#include "export/export_target.h"
#include "export/resource_transfer.h"

namespace kel::exporting {

int runExport(photos::PhotoLibrary& library, output::OutputChannels& out, std::string_view id,
              std::string_view outDir) {
  const auto resolution = resolveExportTarget(library, out, id, outDir);
  if (!resolution.target) return resolution.status;
  return transferResource(library, out, *resolution.target, id);
}

}  // namespace kel::exporting
