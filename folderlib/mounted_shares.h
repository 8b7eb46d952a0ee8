// Whether any file system of this machine could stall a walk, told from the mount table alone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::folderlib {

// True for the mount table's types (the third-last field of /proc/self/mountinfo) of local disk
// and memory file systems, and of the kernel's own (proc, sysfs, cgroup...), which hold no
// photos. False for FUSE, network, automount and unknown types.
bool isSettledFileSystemName(std::string_view type);

// True for the mount table's types of local disk and memory file systems only.
bool isLocalFileSystemName(std::string_view type);

// The type of the file system whose device number (st_dev) is `device` in a mount table in the
// format of /proc/self/mountinfo; nullopt when no line names that device.
std::optional<std::string> fileSystemTypeIn(std::string_view mountTable, dev_t device);

// Whether the file system of `device` is local, as this process's mount table tells it, which
// never calls into a file system; nullopt when the table does not list the device (a btrfs
// subvolume, a file under overlay) or cannot be read.
std::optional<bool> isLocalByMountTable(dev_t device);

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

 private:
  bool unknown_ = false;
  std::vector<std::string> names_;  // last components of the mount points ("/" as itself)
};

// The share mounts of /proc/self/mountinfo, all of them when it cannot be read: a call into such
// a file system may never return. Reads the table, never the file systems, so it cannot stall
// itself.
ShareMounts shareMounts();

}  // namespace kel::folderlib
