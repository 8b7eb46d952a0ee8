// The library's assets, found one at a time by walking the folder tree.
#pragma once

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "folderlib/asset_grouping.h"
#include "folderlib/folder_library.h"
#include "system/unique_fd.h"

namespace kel::folderlib {

// Depth-first from the root: in each directory its files' assets first, then its
// subdirectories, each in byte order of names. Holds one directory's entries per level of the
// current path, and the identity of every directory entered. Each directory is entered once, at
// the first path that reaches it: a link to one already entered (an ancestor, or a folder linked
// from several places) is passed over without a word, as nothing is missing from the listing.
// A folder that cannot be read is skipped with one diagnostic line.
class FolderWalk {
 public:
  FolderWalk(std::filesystem::path root, DiagnosticSink diagnostics);

  // The next asset's files, or nullopt after the last one.
  std::optional<AssetFiles> next();

 private:
  struct Level {
    system::UniqueFd fd;
    std::string relativePath;
    std::vector<std::string> subdirectories;
    std::size_t nextSubdirectory = 0;
  };

  void enter(system::UniqueFd fd, std::string relativePath);
  void reportUnreadable(const std::string& relativePath, int error) const;

  std::filesystem::path root_;
  DiagnosticSink diagnostics_;
  bool started_ = false;
  std::vector<Level> levels_;
  std::set<std::pair<dev_t, ino_t>> entered_;
  std::deque<AssetFiles> pending_;
};

}  // namespace kel::folderlib
