// Reads what one directory holds for the library.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "folderlib/asset_grouping.h"

namespace kel::folderlib {

struct DirectoryListing {
  std::vector<FileEntry> files;             // regular files of a known kind, by name
  std::vector<std::string> subdirectories;  // by name
};

// Decides from a name alone whether an entry is worth a stat call.
using NameFilter = std::function<bool(std::string_view name)>;

// Lists the open directory dirFd: excluded names skipped, links followed, only regular files of
// a known kind and directories kept, names in byte order. Entries that vanish while being read
// are left out. Returns 0, or the errno value that stopped the reading.
int listDirectory(int dirFd, DirectoryListing& listing, const NameFilter& filter = {});

}  // namespace kel::folderlib
