// Whether any file system of this machine could stall a walk, told from the mount table alone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folderlib/shares/file_systems.h"

namespace kel::folderlib::shares {

// Where the file systems that may stall (see isSettledFileSystemName) are mounted, as far as a
// walk needs it: whether there is any, and the names of the entries they are mounted on.
class ShareMounts {
 public:
  // From the text of a mount table in the format of /proc/self/mountinfo. A table that cannot be
  // understood counts as one where anything may be mounted anywhere.
  static ShareMounts fromTable(std::string_view table);
  // For a mount table that could not be read.
  static ShareMounts unknown();

  // True when a file system that may stall is mounted, or the table could not be read.
  bool any() const { return unknown_ || !names_.empty(); }
  // False when no such file system is mounted on an entry named `name`, in whatever folder: a
  // status call on a regular file of that name then stays on its folder's file system.
  bool mayBeMountedOn(std::string_view name) const;
  // Whether such a file system may be mounted at the absolute path `path`, given without links
  // and with no "." or ".." (as the table gives mount points).
  bool mayBeMountedAt(std::string_view path) const;
  // Whether such a file system may be mounted on an entry whose name starts with `prefix`.
  bool mayBeMountedOnNameStartingWith(std::string_view prefix) const;

 private:
  bool unknown_ = false;
  std::vector<std::string> names_;   // last components of the mount points ("/" as itself)
  std::vector<std::string> points_;  // the mount points
};

// Whether reaching `path` (an absolute path, or one from the working folder), following its
// links, touches no file system that may stall: the mount table tells where such file systems are
// mounted, and the folders on the way, on other file systems, are looked at with lstat and
// readlink, which cannot stall there. A file at such a path may be looked up, opened and read in
// this process. True also when the path stops existing on the way: looking it up fails at once.
bool reachesOnlyLocalFileSystems(const std::string& path, const ShareMounts& mounts);

// The share mounts of /proc/self/mountinfo, all of them when it cannot be read: a call into such
// a file system may never return. Reads the table, never the file systems, so it cannot stall
// itself.
ShareMounts shareMounts();

}  // namespace kel::folderlib::shares
