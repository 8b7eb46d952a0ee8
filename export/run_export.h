#pragma once

#include <string_view>

#include "output/output_channels.h"
#include "photos/photo_library.h"

namespace kel::exporting {

// The export command: writes the original file of the resource named by id into outDir.
// Returns 0 on success, 1, 2 or 3 on failure, having written one line to standard error.
int runExport(photos::PhotoLibrary& library, output::OutputChannels& out, std::string_view id,
              std::string_view outDir);

}  // namespace kel::exporting
