/*
 * Sorts one directory's files into assets in two passes over the same name-ordered list. Photos
 * and videos first create the entries of a map keyed by stem; sidecars are then attached to
 * entries that exist, so a sidecar alone never makes an asset. The map's order becomes the order
 * of the result.
 */
#include "folderlib/asset_grouping.h"

#include <algorithm>
#include <map>

namespace kel::folderlib {

std::vector<AssetFiles> groupAssets(std::vector<FileEntry> files, const std::string& directory) {
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });

  // std::less<> lets find take a string_view without building a string for it.
  std::map<std::string, AssetFiles, std::less<>> byStem;
  for (auto& file : files) {
    if (file.kind != FileKind::photo && file.kind != FileKind::video) continue;
    auto& asset = byStem[std::string(stemOf(file.name))];
    auto& list = file.kind == FileKind::photo ? asset.photos : asset.videos;
    list.push_back(std::move(file));
  }
  for (auto& file : files) {
    // Entries moved away by the first pass are still in the list, but their kind survives the
    // move, so this test skips them.
    if (file.kind != FileKind::sidecar) continue;
    const std::string_view inner = stemOf(file.name);
    auto owner = byStem.find(inner);
    if (owner == byStem.end()) {
      const FileKind innerKind = fileKindOf(inner);
      if (innerKind == FileKind::photo || innerKind == FileKind::video) {
        owner = byStem.find(stemOf(inner));
      }
    }
    if (owner != byStem.end()) owner->second.sidecars.push_back(std::move(file));
  }

  std::vector<AssetFiles> assets;
  assets.reserve(byStem.size());
  for (auto& [stem, asset] : byStem) {
    asset.directory = directory;
    asset.stem = stem;
    std::sort(asset.sidecars.begin(), asset.sidecars.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    assets.push_back(std::move(asset));
  }
  return assets;
}

}  // namespace kel::folderlib
