#include "folderlib/asset_fetch.h"

#include <algorithm>

#include "folderlib/dates/asset_dates.h"
#include "folderlib/dates/creation_date.h"

namespace kel::folderlib {

bool matchesPredicate(const FolderAsset& asset, const photos::AssetPredicate& predicate) {
  const auto& types = predicate.mediaTypes;
  if (std::find(types.begin(), types.end(), asset.mediaType()) == types.end()) return false;
  if (!predicate.changedAfter) return true;
  const auto since = *predicate.changedAfter;
  const auto created = asset.creationDate();
  const auto modified = asset.modificationDate();
  return (created && *created > since) || (modified && *modified > since);
}

FetchCursor::FetchCursor(std::filesystem::path root, DiagnosticSink diagnostics,
                         std::unique_ptr<FileDateSource> dates,
                         std::optional<photos::AssetPredicate> predicate, std::size_t window,
                         std::optional<std::chrono::milliseconds> shareStallLimit,
                         std::shared_ptr<shares::ShareWorkerOnDemand> shareWorker)
    : root_(root),
      walk_(std::move(root), std::move(diagnostics), 256, 4, shareStallLimit,
            std::move(shareWorker)),
      dates_(std::move(dates)),
      predicate_(std::move(predicate)),
      window_(std::max<std::size_t>(window, 1)) {}

photos::AssetRef FetchCursor::next() {
  while (ready_.empty() && !walkDone_) readWindow();
  if (ready_.empty()) return nullptr;
  auto asset = std::move(ready_.front());
  ready_.pop_front();
  return asset;
}

void FetchCursor::readWindow() {
  std::vector<AssetFiles> batch;
  while (batch.size() < window_) {
    auto files = walk_.next();
    if (!files) {
      walkDone_ = true;
      dates_->walkFinished();
      break;
    }
    batch.push_back(std::move(*files));
  }
  if (batch.empty()) return;

  const auto created = creationDates(*dates_, root_, batch, zone_);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto asset =
        std::make_shared<FolderAsset>(root_, batch[i], created[i], modificationDateOf(batch[i]));
    if (!predicate_ || matchesPredicate(*asset, *predicate_)) ready_.push_back(std::move(asset));
  }
}

}  // namespace kel::folderlib
