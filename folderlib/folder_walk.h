// The library's assets, found one at a time by walking the folder tree.
#pragma once

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "folderlib/asset_grouping.h"
#include "folderlib/folder_library.h"
#include "folderlib/unique_fd.h"

namespace kel::folderlib {

// Depth-first from the root: in each directory its files' assets first, then its
// subdirectories, each in byte order of names. Holds one directory's entries per level of the
// current path. A link to a directory already on the current path is not followed. A folder
// that cannot be read is skipped with one diagnostic line.
class FolderWalk {
 public:
  FolderWalk(std::filesystem::path root, DiagnosticSink diagnostics);

  // The next asset's files, or nullopt after the last one.
  std::optional<AssetFiles> next();

 private:
  struct Level {
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    std::string relativePath;
    std::vector<std::string> subdirectories;
    std::size_t nextSubdirectory = 0;
  };

  void enter(UniqueFd fd, std::string relativePath);
  void reportUnreadable(const std::string& relativePath, int error) const;

  std::filesystem::path root_;
  DiagnosticSink diagnostics_;
  bool started_ = false;
  std::vector<Level> levels_;
  std::deque<AssetFiles> pending_;
};

}  // namespace kel::folderlib
