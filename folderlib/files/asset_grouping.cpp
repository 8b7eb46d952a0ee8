/*
 * Turns a flat list of one directory's files into assets by sorting and scanning. groupAssets puts
 * the files in name order, groups photos and videos by runs of equal stems, has orderByJoining
 * reorder each list by birth time, and last finds an owner for each sidecar by binary search. Both
 * the scan and the search depend on stem order, so the assets must not be reordered in between.
 * The stem views and file pointers used on the way point into `files`, which must keep its size
 * until the end.
 */
#include "folderlib/files/asset_grouping.h"

#include <algorithm>
#include <utility>

#include "folderlib/dates/sidecars/takeout_sidecar.h"

namespace kel::folderlib::files {

namespace {

bool byName(const FileEntry& a, const FileEntry& b) { return a.name < b.name; }

}  // namespace

bool hasSeveralOfAKind(const AssetFiles& asset) {
  return asset.photos.size() > 1 || asset.videos.size() > 1;
}

std::string relativePathOf(const AssetFiles& asset, const FileEntry& file) {
  return asset.directory.empty() ? file.name : asset.directory + "/" + file.name;
}

void orderByJoining(AssetFiles& asset, const JoinedNs& joinedNs) {
  for (auto* list : {&asset.photos, &asset.videos}) {
    if (list->size() < 2) continue;
    std::vector<std::pair<std::int64_t, FileEntry*>> keyed;
    keyed.reserve(list->size());
    for (auto& file : *list) {
      const std::int64_t joined = joinedNs(asset, file);
      // One unknown time sends the whole list to name order: with times 10 and 0, the 10 is
      // ignored as well.
      if (joined == 0) {
        keyed.clear();
        break;
      }
      keyed.emplace_back(joined, &file);
    }
    if (keyed.empty()) {
      std::sort(list->begin(), list->end(), byName);
      continue;
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
    });
    std::vector<FileEntry> ordered;
    ordered.reserve(list->size());
    // Entries are moved only now, since the sort above reads names through these pointers into the
    // list.
    for (auto& [joined, file] : keyed) ordered.push_back(std::move(*file));
    *list = std::move(ordered);
  }
}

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
      // The stem is copied here, before the move below takes away the name its view points into.
      assets.back().stem = stem;
    }
    auto& list =
        file->kind == parsers::FileKind::photo ? assets.back().photos : assets.back().videos;
    list.push_back(std::move(*file));
  }

  for (auto& asset : assets) {
    orderByJoining(asset,
                   [](const AssetFiles&, const FileEntry& file) { return file.info.bornNs; });
  }

  auto assetOf = [&](std::string_view stem) -> AssetFiles* {
    const auto found = std::lower_bound(
        assets.begin(), assets.end(), stem,
        [](const AssetFiles& asset, std::string_view key) { return asset.stem < key; });
    return found != assets.end() && found->stem == stem ? &*found : nullptr;
  };
  // Sidecars come in name order, so each asset's list stays in name order.
  for (auto& file : files) {
    // Entries moved out above still hold their kind, so they are skipped before their names are
    // read.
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
    // For IMG_1.CR2.xmp, `inner` is IMG_1.CR2. When no asset has that as its stem, it still reads
    // as a photo name, so its own stem IMG_1 finds the owner.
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
