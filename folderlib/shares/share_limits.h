// Every time bound the tool keeps for shares that stop answering and for the processes that
// call into them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kel::folderlib::shares {

struct ShareLimits {
  // A folder whose listing makes no progress for this long is given up; so is a look at the
  // library's root, a file system's type, or a lookup of one asset.
  std::chrono::milliseconds folderStall = std::chrono::seconds(10);
  // An export whose source delivers no byte (or whose destination takes none) for this long
  // fails.
  std::chrono::milliseconds exportStall = std::chrono::seconds(60);
  // A reader process that has not given a file's date within this long is given up.
  std::chrono::milliseconds readerTimeout = std::chrono::seconds(5);
};

// The value of an environment variable, nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The defaults, or the seconds (a decimal number greater than 0, at most a day) set in
// KEL_PHOTOS_FOLDER_TIMEOUT and KEL_PHOTOS_EXPORT_TIMEOUT; a value that is not such a number
// keeps the default.
ShareLimits shareLimitsFrom(const EnvironmentLookup& environment);

}  // namespace kel::folderlib::shares
