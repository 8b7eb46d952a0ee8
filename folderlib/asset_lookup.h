// Finds one asset by its local identifier without walking the library.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "folderlib/files/asset_grouping.h"
#include "folderlib/shares/mounted_shares.h"
#include "folderlib/shares/share_worker.h"

namespace kel::folderlib {

// The files of the asset the identifier names, or nullopt when the library has no such asset.
// Each folder on the way is opened by the name the identifier stands for. Identifiers the walk
// can never produce (hidden or system folders, "..", a folder already on the path, names in
// another form than the walk gives them) find nothing; a folder that links make reachable by
// two paths is found by either, although the walk lists it at the first only.
std::optional<files::AssetFiles> findAssetFiles(const std::filesystem::path& root,
                                                std::string_view identifier);

// What findAssetFilesWithin found: the files, none, or the errno value of a lookup that could not
// finish (ETIMEDOUT when it did not within its limit).
struct AssetLookup {
  std::optional<files::AssetFiles> files;
  int error = 0;
};

// findAssetFiles, made by a worker of `workers` (which answers assetLookupCalls) for at most
// `limit` unless the asset's folder is reached over local file systems only: a folder or file
// status or a listing on a share may never return, and the lookup then fails after `limit` instead
// (ETIMEDOUT), or at once (EAGAIN) when there is no worker.
AssetLookup findAssetFilesWithin(const std::filesystem::path& root, std::string_view identifier,
                                 std::chrono::milliseconds limit,
                                 shares::ShareWorkerOnDemand* workers = nullptr,
                                 const shares::ShareMounts& mounts = shares::shareMounts());

// The calls a share worker answers for findAssetFilesWithin.
shares::ShareCalls assetLookupCalls();

}  // namespace kel::folderlib
