// An asset's capture date from the first of its files that has one.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "folderlib/dates/file_date_source.h"
#include "folderlib/files/asset_grouping.h"

namespace kel::folderlib::dates {

// Adds the asset, with the files whose dates it may take in the order they are tried (see
// DateRequests).
void addDateRequest(DateRequests& requests, const std::filesystem::path& root,
                    const files::AssetFiles& asset);

// The capture date of each asset: that of the first of its files with a readable date; nullopt
// when none has one. A date whose instant in `zone` falls outside the years 1 to 9999 counts as
// none. Asks `source` what it knows of every file of every asset first, then reads in rounds: the
// first file not yet answered of each asset still without a date, all in one call, so that
// readers work on many files at once and a file is read only when the files before it have no
// date.
std::vector<std::optional<parsers::CaptureTime>> firstDatedFiles(FileDateSource& source,
                                                                 const DateRequests& assets,
                                                                 parsers::LocalTimeZone& zone);

}  // namespace kel::folderlib::dates
