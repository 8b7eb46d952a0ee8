// How long the tool waits for a share that has stopped answering.
#pragma once

#include <chrono>

#include "folderlib/library_root.h"

namespace kel::folderlib {

struct ShareLimits {
  // A folder whose listing makes no progress for this long is given up.
  std::chrono::milliseconds folderStall = std::chrono::seconds(10);
  // An export whose source delivers no byte for this long fails.
  std::chrono::milliseconds exportStall = std::chrono::seconds(60);
};

// The defaults, or the seconds (a decimal number greater than 0, at most a day) set in
// KEL_PHOTOS_FOLDER_TIMEOUT and KEL_PHOTOS_EXPORT_TIMEOUT; a value that is not such a number
// keeps the default.
ShareLimits shareLimitsFrom(const EnvironmentLookup& environment);

}  // namespace kel::folderlib
