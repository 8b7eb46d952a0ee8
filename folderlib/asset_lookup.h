// Finds one asset by its local identifier without walking the library.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "folderlib/asset_grouping.h"

namespace kel::folderlib {

// The files of the asset the identifier names, or nullopt when the library has no such asset.
// Each folder on the way is opened by name; a name shown with U+FFFD is matched against the
// folder's entries shown the same way, the first in byte order winning. Identifiers the walk
// cannot produce (hidden or system folders, "..", a folder already on the path) find nothing.
std::optional<AssetFiles> findAssetFiles(const std::filesystem::path& root,
                                         std::string_view identifier);

}  // namespace kel::folderlib
