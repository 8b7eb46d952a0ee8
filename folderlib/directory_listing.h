// Reads what one directory holds for the library.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "folderlib/files/asset_grouping.h"

namespace kel::folderlib {

// An entry that was seen but whose status could not be read, so that the listing cannot tell
// what it holds. `folder` when it is one, or may be: its type is unknown and its name is not
// that of a file of a known kind.
struct UnreadableEntry {
  std::string name;
  int error = 0;  // the errno value
  bool folder = false;
};

struct DirectoryListing {
  std::vector<files::FileEntry> files;      // regular files of a known kind, by name
  std::vector<std::string> subdirectories;  // by name
  std::vector<UnreadableEntry> unreadable;  // by name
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
  // entry when empty. An entry it fails on is left out, and named in `unreadable` unless it is
  // gone (a link that leads nowhere, an entry removed meanwhile).
  EntryStat statEntry;
  // With statEntry: whether a file system may be mounted on a regular file of this name (see
  // shares::ShareMounts); when empty, on any.
  NameFilter mayBeMountPoint;
  // Called after every few entries, so that a watcher can tell the listing is moving.
  std::function<void()> progress;
};

// A folder's entries as its listing tells them, before any status is read: the folders it
// names as such, and the entries whose status decides what they are (files of a known kind,
// links, entries of unknown type), in the directory's order.
struct PendingEntry {
  std::string name;
  parsers::FileKind kind = parsers::FileKind::other;
  bool mayLeave = false;  // its status may lie on another file system (see statEntry)
};

struct DirectoryEntries {
  std::vector<std::string> subdirectories;
  std::vector<PendingEntry> pending;
};

// The first step of listDirectory: reads the names, no status. Returns 0 or the errno value.
int readDirectoryEntries(int dirFd, DirectoryEntries& entries, const ListingOptions& options);

// The second step, once per pending entry: adds it by its status (error 0) or as unreadable by
// the errno value of reading it. finishListing then puts every part in name order.
void addEntry(DirectoryListing& listing, const PendingEntry& entry, int error,
              const struct stat& info, std::int64_t bornNs);
void finishListing(DirectoryListing& listing);

// Lists the open directory dirFd: excluded names skipped, links followed, only regular files of
// a known kind and directories kept, names in byte order. Entries that vanish while being read
// are left out; those whose status fails otherwise are listed as unreadable. Returns 0, or the
// errno value that stopped the reading.
int listDirectory(int dirFd, DirectoryListing& listing, const NameFilter& filter = {});
int listDirectory(int dirFd, DirectoryListing& listing, const ListingOptions& options);

}  // namespace kel::folderlib
