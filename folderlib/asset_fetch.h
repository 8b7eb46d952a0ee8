// A fetch of the whole library: the walk's assets with their dates, filtered by a predicate.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "folderlib/dates/file_date_source.h"
#include "folderlib/folder_asset.h"
#include "folderlib/folder_library.h"
#include "folderlib/walk_ahead.h"
#include "photos/photo_library.h"

namespace kel::folderlib {

// True when the asset's media type is listed and, when the predicate has changedAfter, its
// creation or modification date is strictly later.
bool matchesPredicate(const FolderAsset& asset, const photos::AssetPredicate& predicate);

class FetchCursor : public photos::AssetCursor {
 public:
  // Dates are read for a window of assets at a time, so that several readers can work while
  // the assets still come out in the walk's order.
  FetchCursor(std::filesystem::path root, DiagnosticSink diagnostics,
              std::unique_ptr<dates::FileDateSource> dates,
              std::optional<photos::AssetPredicate> predicate, std::size_t window = 256,
              std::optional<std::chrono::milliseconds> shareStallLimit = std::nullopt,
              std::shared_ptr<shares::ShareWorkerOnDemand> shareWorker = nullptr);

  photos::AssetRef next() override;

 private:
  void readWindow();
  // The latest time any folder on the asset's path arrived where it stands, in nanoseconds since
  // the epoch; 0 for the root (its own name is in no identifier).
  std::int64_t pathSinceNs(const std::shared_ptr<const files::FolderOnPath>& folder);

  std::filesystem::path root_;
  WalkAhead walk_;
  std::unique_ptr<dates::FileDateSource> dates_;
  std::optional<photos::AssetPredicate> predicate_;
  std::size_t window_;
  parsers::LocalTimeZone zone_;
  bool walkDone_ = false;
  std::deque<photos::AssetRef> ready_;
  // The folders of the last path asked about, from the root's child down, each with the latest
  // arrival on the path down to it.
  std::vector<std::pair<std::shared_ptr<const files::FolderOnPath>, std::int64_t>> resolvedPath_;
};

}  // namespace kel::folderlib
