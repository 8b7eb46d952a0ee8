#include "folderlib/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "folderlib/directory_listing.h"
#include "system/system_error_text.h"
#include "text/escaped_bytes.h"

namespace kel::folderlib {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

FolderWalk::FolderWalk(std::filesystem::path root, DiagnosticSink diagnostics)
    : root_(std::move(root)), diagnostics_(std::move(diagnostics)) {}

std::optional<AssetFiles> FolderWalk::next() {
  if (!started_) {
    started_ = true;
    system::UniqueFd fd(::open(root_.c_str(), kDirectoryFlags));
    if (fd) {
      enter(std::move(fd), "");
    } else {
      reportUnreadable("", errno);
    }
  }
  while (true) {
    if (!pending_.empty()) {
      AssetFiles asset = std::move(pending_.front());
      pending_.pop_front();
      return asset;
    }
    if (levels_.empty()) return std::nullopt;

    Level& level = levels_.back();
    if (level.nextSubdirectory == level.subdirectories.size()) {
      levels_.pop_back();
      continue;
    }
    const std::string& name = level.subdirectories[level.nextSubdirectory++];
    std::string relativePath = level.relativePath.empty() ? name : level.relativePath + "/" + name;
    system::UniqueFd fd(::openat(level.fd.get(), name.c_str(), kDirectoryFlags));
    if (!fd) {
      // A folder that vanished or stopped being one since it was listed is simply gone.
      if (errno != ENOENT && errno != ENOTDIR) reportUnreadable(relativePath, errno);
      continue;
    }
    enter(std::move(fd), std::move(relativePath));
  }
}

void FolderWalk::enter(system::UniqueFd fd, std::string relativePath) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    reportUnreadable(relativePath, errno);
    return;
  }
  if (!entered_.emplace(info.st_dev, info.st_ino).second) return;
  DirectoryListing listing;
  if (const int error = listDirectory(fd.get(), listing); error != 0) {
    reportUnreadable(relativePath, error);
    return;
  }
  for (auto& asset : groupAssets(std::move(listing.files), relativePath)) {
    pending_.push_back(std::move(asset));
  }
  levels_.push_back(
      Level{std::move(fd), std::move(relativePath), std::move(listing.subdirectories), 0});
}

void FolderWalk::reportUnreadable(const std::string& relativePath, int error) const {
  if (!diagnostics_) return;
  const std::string shown = relativePath.empty() ? "." : text::escapeInvalidBytes(relativePath);
  diagnostics_("Cannot read folder " + shown + ": " + system::systemErrorText(error));
}

}  // namespace kel::folderlib
