// The times of an asset's files.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "folderlib/files/asset_grouping.h"
#include "photos/photo_library.h"

namespace kel::folderlib::dates {

// The latest inode change time of all its files, sidecars included, to the nanosecond. Shown
// rounded up to the microsecond, so that a change at any moment after an instant compares later
// than it there too.
photos::FineInstant modificationDateOf(const files::AssetFiles& asset);

photos::Instant instantRoundedDown(const timespec& time);
photos::Instant instantRoundedUp(const timespec& time);
photos::FineInstant fineInstantOf(const timespec& time);
// Nanoseconds since the epoch.
photos::FineInstant fineInstantOf(std::int64_t nanos);

}  // namespace kel::folderlib::dates
