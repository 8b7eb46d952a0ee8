#include "folderlib/files/asset_grouping.h"

#include <algorithm>

#include "folderlib/dates/sidecars/takeout_sidecar.h"

namespace kel::folderlib::files {

namespace {

bool byName(const FileEntry& a, const FileEntry& b) { return a.name < b.name; }

// From name order to the order the files joined the asset, where every one has a birth time.
void orderByBirth(std::vector<FileEntry>& files) {
  if (files.size() < 2) return;
  for (const auto& file : files) {
    if (file.info.bornNs == 0) return;
  }
  std::stable_sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) {
    return a.info.bornNs < b.info.bornNs;
  });
}

}  // namespace

std::vector<AssetFiles> groupAssets(std::vector<FileEntry> files, const std::string& directory) {
  if (!std::is_sorted(files.begin(), files.end(), byName)) {
    std::sort(files.begin(), files.end(), byName);
  }

  // Photos and videos by stem; a stable sort keeps each stem's files in name order. Names in
  // order mostly give stems in order, which needs no sort at all.
  std::vector<std::pair<std::string_view, FileEntry*>> media;
  media.reserve(files.size());
  for (auto& file : files) {
    if (file.kind == parsers::FileKind::photo || file.kind == parsers::FileKind::video) {
      media.emplace_back(stemOf(file.name), &file);
    }
  }
  const auto byStem = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(media.begin(), media.end(), byStem)) {
    std::stable_sort(media.begin(), media.end(), byStem);
  }

  std::vector<AssetFiles> assets;
  assets.reserve(media.size());
  for (const auto& [stem, file] : media) {
    if (assets.empty() || assets.back().stem != stem) {
      assets.emplace_back();
      assets.back().directory = directory;
      assets.back().stem = stem;
    }
    auto& list =
        file->kind == parsers::FileKind::photo ? assets.back().photos : assets.back().videos;
    list.push_back(std::move(*file));
  }

  for (auto& asset : assets) {
    orderByBirth(asset.photos);
    orderByBirth(asset.videos);
  }

  auto assetOf = [&](std::string_view stem) -> AssetFiles* {
    const auto found = std::lower_bound(
        assets.begin(), assets.end(), stem,
        [](const AssetFiles& asset, std::string_view key) { return asset.stem < key; });
    return found != assets.end() && found->stem == stem ? &*found : nullptr;
  };
  // Sidecars come in name order, so each asset's list stays in name order.
  for (auto& file : files) {
    if (file.kind != parsers::FileKind::sidecar) continue;
    const std::string_view inner = stemOf(file.name);
    AssetFiles* owner = assetOf(inner);
    if (owner == nullptr) {
      if (const auto media = sidecars::takeoutMediaName(file.name)) {
        if (const parsers::FileKind kind = fileKindOf(*media);
            kind == parsers::FileKind::photo || kind == parsers::FileKind::video) {
          owner = assetOf(stemOf(*media));
        }
      }
    }
    if (owner == nullptr) {
      const parsers::FileKind innerKind = fileKindOf(inner);
      if (innerKind == parsers::FileKind::photo || innerKind == parsers::FileKind::video) {
        owner = assetOf(stemOf(inner));
      }
    }
    if (owner != nullptr) owner->sidecars.push_back(std::move(file));
  }
  return assets;
}

}  // namespace kel::folderlib::files
