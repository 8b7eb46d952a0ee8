#include "folderlib/asset_fetch.h"

#include <algorithm>

#include "folderlib/dates/asset_dates.h"
#include "folderlib/dates/sidecars/file_name_date.h"
#include "folderlib/path_join.h"

namespace kel::folderlib {

namespace {

FileToDate fileToDate(const std::filesystem::path& root, const AssetFiles& asset,
                      const FileEntry& file, SidecarFormat sidecar) {
  std::string relativePath =
      asset.directory.empty() ? file.name : asset.directory + "/" + file.name;
  std::string path = joinPath(root.native(), relativePath);
  return FileToDate{std::move(path), std::move(relativePath), primaryKindOf(asset), sidecar,
                    file.info};
}

// The first date in the name of one of the asset's photos or videos, in resource order.
std::optional<photos::Instant> fileNameDateOf(const AssetFiles& asset,
                                              std::chrono::system_clock::time_point now) {
  for (const auto* list : {&asset.photos, &asset.videos}) {
    for (const auto& file : *list) {
      if (const auto wall = fileNameDate(file.name, now)) return toInstant(*wall);
    }
  }
  return std::nullopt;
}

}  // namespace

FileToDate fileToDateOf(const std::filesystem::path& root, const AssetFiles& asset) {
  return fileToDate(root, asset, primaryFileOf(asset), SidecarFormat::none);
}

std::vector<FileToDate> sidecarsToDateOf(const std::filesystem::path& root,
                                         const AssetFiles& asset) {
  std::vector<FileToDate> files;
  for (const SidecarFormat format : {SidecarFormat::xmp, SidecarFormat::takeout}) {
    for (const auto& sidecar : asset.sidecars) {
      if (sidecarFormatOf(sidecar.name) == format) {
        files.push_back(fileToDate(root, asset, sidecar, format));
      }
    }
  }
  return files;
}

std::vector<std::optional<photos::Instant>> captureDatesOf(FileDateSource& dates,
                                                           const std::filesystem::path& root,
                                                           const std::vector<AssetFiles>& assets) {
  std::vector<FileToDate> media;
  media.reserve(assets.size());
  for (const auto& asset : assets) media.push_back(fileToDateOf(root, asset));
  auto answers = dates.read(media);
  answers.resize(assets.size());
  std::vector<std::optional<photos::Instant>> captured(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i) captured[i] = answers[i].date;

  // The sidecars of all the assets still without a date go in one batch.
  std::vector<FileToDate> sidecars;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    if (captured[i]) continue;
    for (auto& file : sidecarsToDateOf(root, assets[i])) {
      sidecars.push_back(std::move(file));
      owners.push_back(i);
    }
  }
  if (!sidecars.empty()) {
    const auto sidecarAnswers = dates.read(sidecars);
    for (std::size_t k = 0; k < sidecarAnswers.size() && k < owners.size(); ++k) {
      auto& date = captured[owners[k]];
      if (!date) date = sidecarAnswers[k].date;
    }
  }

  const auto now = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < assets.size(); ++i) {
    if (!captured[i]) captured[i] = fileNameDateOf(assets[i], now);
  }
  return captured;
}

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
                         std::optional<photos::AssetPredicate> predicate, std::size_t window)
    : root_(root),
      walk_(std::move(root), std::move(diagnostics)),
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

  const auto captured = captureDatesOf(*dates_, root_, batch);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto asset = std::make_shared<FolderAsset>(
        root_, batch[i], creationDateOf(batch[i], captured[i]), modificationDateOf(batch[i]));
    if (!predicate_ || matchesPredicate(*asset, *predicate_)) ready_.push_back(std::move(asset));
  }
}

}  // namespace kel::folderlib
