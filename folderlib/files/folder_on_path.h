// The folders on the way from the library root to an asset: an asset's identifier is its path,
// so it is as old as the latest arrival of any of them at its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kel::folderlib::files {

// A folder the walk entered, as it found it, with the one above it. The assets of a folder
// share it, and its subfolders point to it, so a walk holds one per level of its path.
struct FolderOnPath {
  std::string relativePath;  // "" for the root; raw bytes
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t bornNs = 0;     // birth time, 0 where the file system records none
  std::int64_t changedNs = 0;  // inode change time: set by a rename or move, and by any change
                               // of the folder's entries
  std::shared_ptr<const FolderOnPath> parent;  // null for the root
};

}  // namespace kel::folderlib::files
