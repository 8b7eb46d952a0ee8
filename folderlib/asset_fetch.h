// A fetch of the whole library: the walk's assets with their dates, filtered by a predicate.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "folderlib/folder_asset.h"
#include "folderlib/folder_library.h"
#include "folderlib/folder_walk.h"
#include "folderlib/metadata/capture_date.h"
#include "photos/photo_library.h"

namespace kel::folderlib {

// Reads the capture dates of a batch of files: one answer per request, in the order given.
using CaptureDateBatch =
    std::function<std::vector<std::optional<photos::Instant>>(const std::vector<DateRequest>&)>;

// Makes the date reader for one fetch. Called at the start of the fetch, before the library
// starts any thread for it, so that the reader may fork.
using DateReaderFactory = std::function<CaptureDateBatch()>;

// True when the asset's media type is listed and, when the predicate has changedAfter, its
// creation or modification date is strictly later.
bool matchesPredicate(const FolderAsset& asset, const photos::AssetPredicate& predicate);

class FetchCursor : public photos::AssetCursor {
 public:
  // Dates are read for a window of assets at a time, so that several readers can work while
  // the assets still come out in the walk's order.
  FetchCursor(std::filesystem::path root, DiagnosticSink diagnostics, CaptureDateBatch readDates,
              std::optional<photos::AssetPredicate> predicate, std::size_t window = 64);

  photos::AssetRef next() override;

 private:
  void readWindow();

  std::filesystem::path root_;
  FolderWalk walk_;
  CaptureDateBatch readDates_;
  std::optional<photos::AssetPredicate> predicate_;
  std::size_t window_;
  bool walkDone_ = false;
  std::deque<photos::AssetRef> ready_;
};

}  // namespace kel::folderlib
