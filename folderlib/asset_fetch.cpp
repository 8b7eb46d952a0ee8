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
  return (created && *created > since) || asset.fineModificationDate() > since;
}

FetchCursor::FetchCursor(std::filesystem::path root, DiagnosticSink diagnostics,
                         std::unique_ptr<dates::FileDateSource> dates,
                         std::optional<photos::AssetPredicate> predicate, std::size_t window,
                         std::optional<std::chrono::milliseconds> shareStallLimit,
                         std::shared_ptr<shares::ShareWorkerOnDemand> shareWorker)
    : root_(root),
      walk_(std::move(root), std::move(diagnostics), 256, 4, shareStallLimit,
            std::move(shareWorker)),
      dates_(std::move(dates)),
      predicate_(std::move(predicate)),
      window_(std::max<std::size_t>(window, 1)) {}

// The predicate can reject a whole window, hence the loop: nullptr comes only when the walk has
// ended too.
photos::AssetRef FetchCursor::next() {
  while (ready_.empty() && !walkDone_) readWindow();
  if (ready_.empty()) return nullptr;
  auto asset = std::move(ready_.front());
  ready_.pop_front();
  return asset;
}

void FetchCursor::readWindow() {
  std::vector<files::AssetFiles> batch;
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
  // An asset's files keep the places they had when a run listed them, whatever file of the
  // asset was saved again since.
  for (auto& asset : batch) {
    if (!files::hasSeveralOfAKind(asset)) continue;
    files::orderByJoining(asset,
                          [this](const files::AssetFiles& owner, const files::FileEntry& file) {
                            return dates_->joinedNs(files::relativePathOf(owner, file), file.info);
                          });
  }

  const auto created = dates::creationDates(*dates_, root_, batch, zone_);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // An asset whose folder, or a folder above it, arrived at its place after its files last
    // changed (moved into the library, renamed) has a new identifier since then: it counts as
    // modified then.
    const std::int64_t arrivedNs = pathSinceNs(batch[i].folder);
    const auto modified =
        std::max(dates::modificationDateOf(batch[i]), dates::fineInstantOf(arrivedNs));
    auto asset = std::make_shared<FolderAsset>(root_, batch[i], created[i], modified);
    if (!predicate_ || matchesPredicate(*asset, *predicate_)) ready_.push_back(std::move(asset));
  }
}

std::int64_t FetchCursor::pathSinceNs(const std::shared_ptr<const files::FolderOnPath>& folder) {
  if (!folder || !folder->parent) return 0;
  if (!resolvedPath_.empty() && resolvedPath_.back().first == folder) {
    return resolvedPath_.back().second;
  }
  // The folders from this one up to the first already resolved, which the walk's order keeps on
  // the last path.
  std::vector<std::shared_ptr<const files::FolderOnPath>> unresolved;
  auto known = resolvedPath_.end();
  for (auto at = folder; at->parent; at = at->parent) {
    known = std::find_if(resolvedPath_.begin(), resolvedPath_.end(),
                         [&](const auto& resolved) { return resolved.first == at; });
    if (known != resolvedPath_.end()) break;
    unresolved.push_back(at);
  }
  resolvedPath_.erase(known == resolvedPath_.end() ? resolvedPath_.begin() : known + 1,
                      resolvedPath_.end());
  std::int64_t since = resolvedPath_.empty() ? 0 : resolvedPath_.back().second;
  for (auto at = unresolved.rbegin(); at != unresolved.rend(); ++at) {
    since = std::max(since, dates_->folderSinceNs(**at));
    resolvedPath_.emplace_back(*at, since);
  }
  return since;
}

}  // namespace kel::folderlib
