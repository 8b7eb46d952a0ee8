#pragma once

#include <optional>

#include "output/output_channels.h"
#include "photos/photo_library.h"

namespace kel::list {

// The list command: one record per original resource of every photo and video asset created or
// modified after since. Returns 0, or 3 when access is not authorized.
int runList(photos::PhotoLibrary& library, output::OutputChannels& out,
            std::optional<photos::FineInstant> since);

}  // namespace kel::list
