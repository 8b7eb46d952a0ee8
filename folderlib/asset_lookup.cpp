#include "folderlib/asset_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "folderlib/dates/sidecars/takeout_sidecar.h"
#include "folderlib/directory_listing.h"
#include "folderlib/local_identifier.h"
#include "system/unique_fd.h"

namespace kel::folderlib {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::optional<AssetFiles> findAssetFiles(const std::filesystem::path& root,
                                         std::string_view identifier) {
  const auto path = parseLocalIdentifier(identifier);
  if (!path) return std::nullopt;

  system::UniqueFd fd(::open(root.c_str(), kDirectoryFlags));
  if (!fd) return std::nullopt;
  std::vector<std::pair<dev_t, ino_t>> onPath;
  std::string directory;
  for (std::size_t i = 0;; ++i) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::nullopt;
    for (const auto& [device, inode] : onPath) {
      if (device == info.st_dev && inode == info.st_ino) return std::nullopt;
    }
    onPath.emplace_back(info.st_dev, info.st_ino);
    if (i == path->directories.size()) break;

    const std::string& name = path->directories[i];
    system::UniqueFd child(::openat(fd.get(), name.c_str(), kDirectoryFlags));
    if (!child) return std::nullopt;
    fd = std::move(child);
    directory += directory.empty() ? name : "/" + name;
  }

  const std::string prefix = path->stem + ".";
  DirectoryListing listing;
  if (listDirectory(fd.get(), listing, [&](std::string_view name) {
        if (name.starts_with(prefix)) return true;
        // A Takeout duplicate's sidecar: IMG_1.jpg(1).json for IMG_1(1).jpg.
        const auto media = takeoutMediaName(name);
        return media && media->starts_with(prefix);
      }) != 0) {
    return std::nullopt;
  }
  for (auto& asset : groupAssets(std::move(listing.files), directory)) {
    if (asset.stem == path->stem) return std::move(asset);
  }
  return std::nullopt;
}

}  // namespace kel::folderlib
