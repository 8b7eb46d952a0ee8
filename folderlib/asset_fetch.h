// A fetch of the whole library: the walk's assets with their dates, filtered by a predicate.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "folderlib/folder_asset.h"
#include "folderlib/folder_library.h"
#include "folderlib/metadata/capture_date.h"
#include "folderlib/walk_ahead.h"
#include "photos/photo_library.h"

namespace kel::folderlib {

// A file whose capture date an asset needs.
struct DatedFile {
  std::string path;          // the full path, raw bytes
  std::string relativePath;  // from the root, raw bytes
  MediaKind kind = MediaKind::photo;
  struct stat info {};
};

// A file's capture date as a source found it: none for a file without a readable date.
// `settled` is false when the file could not be read this time (its reader hung or could not
// run), so the answer may differ next time and must not be remembered.
struct CaptureAnswer {
  std::optional<photos::Instant> date;
  bool settled = true;
};

// Settled answers, one per date.
std::vector<CaptureAnswer> settledAnswers(const std::vector<std::optional<photos::Instant>>& dates);

// Where one fetch gets capture dates from.
class CaptureDateSource {
 public:
  virtual ~CaptureDateSource() = default;
  // One answer per file, in the order given.
  virtual std::vector<CaptureAnswer> read(const std::vector<DatedFile>& files) = 0;
  // Called once when the walk has gone through the whole library.
  virtual void walkFinished() {}
};

// What a date source is made for: one walk through the whole library, in the walk's order, or
// single assets found by their identifiers.
enum class DateUse { libraryWalk, singleAssets };

// Makes the date source for one fetch, on the thread that then reads dates from it.
using DateSourceFactory = std::function<std::unique_ptr<CaptureDateSource>(DateUse use)>;

// The file whose capture date the asset takes.
DatedFile datedFileOf(const std::filesystem::path& root, const AssetFiles& asset);

// True when the asset's media type is listed and, when the predicate has changedAfter, its
// creation or modification date is strictly later.
bool matchesPredicate(const FolderAsset& asset, const photos::AssetPredicate& predicate);

class FetchCursor : public photos::AssetCursor {
 public:
  // Dates are read for a window of assets at a time, so that several readers can work while
  // the assets still come out in the walk's order.
  FetchCursor(std::filesystem::path root, DiagnosticSink diagnostics,
              std::unique_ptr<CaptureDateSource> dates,
              std::optional<photos::AssetPredicate> predicate, std::size_t window = 64);

  photos::AssetRef next() override;

 private:
  void readWindow();

  std::filesystem::path root_;
  WalkAhead walk_;
  std::unique_ptr<CaptureDateSource> dates_;
  std::optional<photos::AssetPredicate> predicate_;
  std::size_t window_;
  bool walkDone_ = false;
  std::deque<photos::AssetRef> ready_;
};

}  // namespace kel::folderlib
