// Reads what one directory holds for the library.
#pragma once

#include <sys/stat.h>

#include <cstdint>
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

// Reads the status of the entry `name` of the directory dirFd, following links, as
// statWithBirth does: 0, or the errno value.
using EntryStat =
    std::function<int(int dirFd, const char* name, struct stat& info, std::int64_t& bornNs)>;

struct ListingOptions {
  NameFilter filter;
  // For entries whose status may lie on another file system: links, entries whose type the
  // directory does not tell, and regular files that mayBeMountPoint names. fstatat for every
  // entry when empty. An entry it fails on is left out.
  EntryStat statEntry;
  // With statEntry: whether a file system may be mounted on a regular file of this name (see
  // ShareMounts); when empty, on any.
  NameFilter mayBeMountPoint;
  // Called after every few entries, so that a watcher can tell the listing is moving.
  std::function<void()> progress;
};

// Lists the open directory dirFd: excluded names skipped, links followed, only regular files of
// a known kind and directories kept, names in byte order. Entries that vanish while being read
// are left out. Returns 0, or the errno value that stopped the reading.
int listDirectory(int dirFd, DirectoryListing& listing, const NameFilter& filter = {});
int listDirectory(int dirFd, DirectoryListing& listing, const ListingOptions& options);

}  // namespace kel::folderlib
