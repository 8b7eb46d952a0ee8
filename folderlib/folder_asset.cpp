/*
 * Builds the library's view of one grouped asset: an identifier from directory and stem, a media
 * type, and one resource per file, with photos first, then videos, then sidecars. Both public
 * constructors delegate to the private one and differ only in how the creation date arrives:
 * ready, or as a function that creationDate() runs on first use.
 */
#include "folderlib/folder_asset.h"

#include "folderlib/local_identifier.h"
#include "system/path_join.h"
#include "text/escaped_bytes.h"

namespace kel::folderlib {

FolderAsset::FolderAsset(const std::filesystem::path& root, const files::AssetFiles& files,
                         photos::FineInstant modificationDate)
    : identifier_(localIdentifierOf(files.directory, files.stem)),
      mediaType_(files.photos.empty() ? photos::kMediaTypeVideo : photos::kMediaTypeImage),
      modificationDate_(modificationDate) {
  const std::string folder = system::joinPath(root.native(), files.directory);
  resources_.reserve(files.photos.size() + files.videos.size() + files.sidecars.size());
  auto add = [&](const std::vector<files::FileEntry>& list, std::int64_t type) {
    for (const auto& file : list) {
      resources_.push_back(
          std::make_shared<FolderResource>(type, system::joinPath(folder, file.name),
                                           text::escapeInvalidBytes(file.name), file.info.size));
    }
  };
  add(files.photos, photos::kResourceTypePhoto);
  // Beside a photo, a video is the paired part; without photos, it is the asset's main content.
  add(files.videos, mediaType_ == photos::kMediaTypeImage ? photos::kResourceTypePairedVideo
                                                          : photos::kResourceTypeVideo);
  add(files.sidecars, photos::kResourceTypeAdjustmentData);
}

FolderAsset::FolderAsset(const std::filesystem::path& root, const files::AssetFiles& files,
                         photos::Instant creationDate, photos::FineInstant modificationDate)
    : FolderAsset(root, files, modificationDate) {
  creationKnown_ = true;
  creationDate_ = creationDate;
}

FolderAsset::FolderAsset(const std::filesystem::path& root, const files::AssetFiles& files,
                         DeferredCreationDate creationDate, photos::FineInstant modificationDate)
    : FolderAsset(root, files, modificationDate) {
  creationSource_ = std::move(creationDate);
}

std::optional<photos::Instant> FolderAsset::creationDate() const {
  if (creationKnown_) return creationDate_;
  // Concurrent callers wait for one run of the source. If it throws, the flag stays unset and the
  // source stays in place, so the next call tries again; after success, clearing it releases what
  // it captured.
  std::call_once(creationOnce_, [&] {
    creationDate_ = creationSource_();
    creationSource_ = nullptr;
  });
  return creationDate_;
}

}  // namespace kel::folderlib
