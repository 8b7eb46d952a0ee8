// An asset's creation date: the one place that says which source dates an asset.
#pragma once

#include <filesystem>
#include <vector>

#include "folderlib/dates/file_date_source.h"
#include "folderlib/dates/parsers/capture_time.h"
#include "folderlib/files/asset_grouping.h"
#include "photos/photo_library.h"

namespace kel::folderlib::dates {

// The creation date of each asset (below `root`), from the first of these that has one:
//   1. the metadata of its photos, then of its videos, each in the asset's order (groupAssets);
//   2. its XMP sidecars, then its Takeout sidecars, each in name order;
//   3. a date in the name of one of its photos or videos (fileNameDate);
//   4. the earliest modification time of its photos and videos.
// A date whose instant in `zone` falls outside the years 1 to 9999 counts as none. The files of
// all the assets are read together, in rounds (firstDatedFiles), so readers work on many at once.
std::vector<photos::Instant> creationDates(FileDateSource& source,
                                           const std::filesystem::path& root,
                                           const std::vector<files::AssetFiles>& assets,
                                           parsers::LocalTimeZone& zone);

}  // namespace kel::folderlib::dates
