// Assets and resources of the folder library.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "folderlib/files/asset_grouping.h"
#include "photos/photo_library.h"

namespace kel::folderlib {

// One file of an asset. The name it shows is valid UTF-8, with the bytes of a name that is not
// escaped as in identifiers; the path keeps the raw bytes.
class FolderResource : public photos::AssetResource {
 public:
  FolderResource(std::int64_t type, std::string path, std::string shownName, std::int64_t size)
      : type_(type), path_(std::move(path)), shownName_(std::move(shownName)), size_(size) {}

  std::int64_t type() const override { return type_; }
  std::string originalFilename() const override { return shownName_; }
  std::optional<std::int64_t> fileSize() const override { return size_; }
  std::filesystem::path path() const { return path_; }

 private:
  std::int64_t type_;
  std::string path_;  // kept as plain bytes: a path object costs more to make than a list needs
  std::string shownName_;
  std::int64_t size_;
};

// Supplies a creation date on first use, for assets found without reading metadata up front.
using DeferredCreationDate = std::function<photos::Instant()>;

class FolderAsset : public photos::Asset {
 public:
  // An asset whose dates are known.
  FolderAsset(const std::filesystem::path& root, const files::AssetFiles& files,
              photos::Instant creationDate, photos::FineInstant modificationDate);
  // An asset whose creation date is worked out only when someone asks for it.
  FolderAsset(const std::filesystem::path& root, const files::AssetFiles& files,
              DeferredCreationDate creationDate, photos::FineInstant modificationDate);

  std::string localIdentifier() const override { return identifier_; }
  std::optional<photos::Instant> creationDate() const override;
  // Rounded up to the microsecond: never earlier than the change it stands for.
  std::optional<photos::Instant> modificationDate() const override {
    return modificationDate_.roundedUp();
  }
  photos::FineInstant fineModificationDate() const { return modificationDate_; }
  std::vector<photos::ResourceRef> resources() const override { return resources_; }

  std::int64_t mediaType() const { return mediaType_; }

 private:
  FolderAsset(const std::filesystem::path& root, const files::AssetFiles& files,
              photos::FineInstant modificationDate);

  std::string identifier_;
  std::int64_t mediaType_;
  // Set only by the constructor. Known dates skip the once flag, whose first use costs a system
  // call per asset.
  bool creationKnown_ = false;
  mutable std::once_flag creationOnce_;
  mutable DeferredCreationDate creationSource_;
  mutable photos::Instant creationDate_{};
  photos::FineInstant modificationDate_;
  std::vector<photos::ResourceRef> resources_;
};

}  // namespace kel::folderlib
