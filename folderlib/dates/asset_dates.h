// The dates of an asset, from its files' times and its capture date.
#pragma once

#include <ctime>
#include <optional>

#include "folderlib/asset_grouping.h"
#include "photos/photo_library.h"

namespace kel::folderlib {

// The capture date when known, else the earliest modification time of its photos and videos.
photos::Instant creationDateOf(const AssetFiles& asset, std::optional<photos::Instant> captured);

// The latest inode change time of all its files, sidecars included, rounded up to the
// microsecond so that a change at any moment after an instant compares later than it.
photos::Instant modificationDateOf(const AssetFiles& asset);

photos::Instant instantRoundedDown(const timespec& time);
photos::Instant instantRoundedUp(const timespec& time);

}  // namespace kel::folderlib
