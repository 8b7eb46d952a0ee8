// The transfer half of export: the library writes the resource's data while the caller waits.
#pragma once

#include <string_view>

#include "export/export_target.h"
#include "output/output_channels.h"
#include "photos/photo_library.h"

namespace kel::exporting {

// Asks the library to write the target's resource to its destination (network access allowed,
// progress lines on standard error) and waits, without a time limit, for the completion. On
// success prints {"path":"<destination>"} (invalid UTF-8 bytes shown as U+FFFD), flushes and
// returns 0. On failure, when the library has left the destination as it was, writes
// "Export failed for <id> [<domain>:<code>]: <description>" and returns 2 for code 3302 of
// PHPhotosErrorDomain, 1 for every other error.
int transferResource(photos::PhotoLibrary& library, output::OutputChannels& out,
                     const ExportTarget& target, std::string_view id);

// Writes "Export failed for <id> [<domain>:<code>]: <description>" and returns the exit status
// that transferResource gives for that error.
int reportExportFailure(output::OutputChannels& out, std::string_view id,
                        const photos::PlatformError& error);

}  // namespace kel::exporting
