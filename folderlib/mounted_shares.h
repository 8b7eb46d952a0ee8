// Whether any file system of this machine could stall a walk, told from the mount table alone.
#pragma once

#include <string_view>

namespace kel::folderlib {

// True for the mount table's types (the third-last field of /proc/self/mountinfo) of local disk
// and memory file systems, and of the kernel's own (proc, sysfs, cgroup...), which hold no
// photos. False for FUSE, network, automount and unknown types.
bool isSettledFileSystemName(std::string_view type);

// True when /proc/self/mountinfo lists a file system of a type that isSettledFileSystemName does
// not know, or cannot be read: a call into such a file system may never return. Reads the table,
// never the file systems, so it cannot stall itself.
bool sharesMayBeMounted();

}  // namespace kel::folderlib
