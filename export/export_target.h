// Resolving the operands of export into the resource to transfer and the file to write.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "output/output_channels.h"
#include "photos/photo_library.h"

namespace kel::exporting {

struct ExportTarget {
  photos::AssetRef asset;
  photos::ResourceRef resource;
  std::filesystem::path destination;  // absolute: the output directory and the sanitised name
};

struct TargetResolution {
  std::optional<ExportTarget> target;
  int status = 0;  // the exit status when there is no target
};

// Passes the access gate (3), reads the resource id (2), finds the asset and the resource (2;
// a lookup the library could not finish fails as a transfer does, with its "Export failed" line),
// creates the output directory (1) and names the file; a file already at the destination is left
// for the transfer to replace. A failing step writes its one line to standard error. Nothing on
// disk changes before the resource has been found.
TargetResolution resolveExportTarget(photos::PhotoLibrary& library, output::OutputChannels& out,
                                     std::string_view id, std::string_view outDir);

}  // namespace kel::exporting
