// Whether any file system of this machine could stall a walk, told from the mount table alone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kel::folderlib {

// True for the mount table's types (the third-last field of /proc/self/mountinfo) of local disk
// and memory file systems, and of the kernel's own (proc, sysfs, cgroup...), which hold no
// photos. False for FUSE, network, automount and unknown types.
bool isSettledFileSystemName(std::string_view type);

// True for the mount table's types of local disk and memory file systems only.
bool isLocalFileSystemName(std::string_view type);

// The type of the file system whose device number (st_dev) is `device` in a mount table in the
// form of /proc/self/mountinfo; nullopt when no line names that device.
std::optional<std::string> fileSystemTypeIn(std::string_view mountTable, dev_t device);

// Whether the file system of `device` is local, as this process's mount table tells it, which
// never calls into a file system; nullopt when the table does not list the device (a btrfs
// subvolume, a file under overlay) or cannot be read.
std::optional<bool> isLocalByMountTable(dev_t device);

// True when /proc/self/mountinfo lists a file system of a type that isSettledFileSystemName does
// not know, or cannot be read: a call into such a file system may never return. Reads the table,
// never the file systems, so it cannot stall itself.
bool sharesMayBeMounted();

}  // namespace kel::folderlib
