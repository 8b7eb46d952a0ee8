#include "folderlib/asset_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "folderlib/directory_listing.h"
#include "folderlib/local_identifier.h"
#include "folderlib/unique_fd.h"
#include "text/utf8.h"

namespace kel::folderlib {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The raw name of the subdirectory of dirFd that shows as segment.
std::optional<std::string> subdirectoryNamed(int dirFd, const std::string& segment) {
  if (segment.find(kReplacement) == std::string::npos) return segment;
  DirectoryListing listing;
  if (listDirectory(dirFd, listing, [&](std::string_view name) {
        return text::toValidUtf8(name) == segment;
      }) != 0) {
    return std::nullopt;
  }
  if (listing.subdirectories.empty()) return std::nullopt;
  return listing.subdirectories.front();
}

}  // namespace

std::optional<AssetFiles> findAssetFiles(const std::filesystem::path& root,
                                         std::string_view identifier) {
  const auto path = parseLocalIdentifier(identifier);
  if (!path) return std::nullopt;

  UniqueFd fd(::open(root.c_str(), kDirectoryFlags));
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

    const auto name = subdirectoryNamed(fd.get(), path->directories[i]);
    if (!name) return std::nullopt;
    UniqueFd child(::openat(fd.get(), name->c_str(), kDirectoryFlags));
    if (!child) return std::nullopt;
    fd = std::move(child);
    directory += directory.empty() ? *name : "/" + *name;
  }

  const std::string prefix = path->stem + ".";
  DirectoryListing listing;
  if (listDirectory(fd.get(), listing, [&](std::string_view name) {
        return text::toValidUtf8(name).starts_with(prefix);
      }) != 0) {
    return std::nullopt;
  }
  for (auto& asset : groupAssets(std::move(listing.files), directory)) {
    if (text::toValidUtf8(asset.stem) == path->stem) return std::move(asset);
  }
  return std::nullopt;
}

}  // namespace kel::folderlib
