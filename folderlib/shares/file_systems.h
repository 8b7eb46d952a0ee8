// Which file systems may stall: one table of the file systems this tool knows, by the names the
// mount table gives them and by the numbers statfs gives them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kel::folderlib::shares {

// True for the mount table's types (the third-last field of /proc/self/mountinfo) of local disk
// and memory file systems only.
bool isLocalFileSystemName(std::string_view type);

// True for those, and for the kernel's own (proc, sysfs, cgroup...), which hold no photos. False
// for FUSE, network, automount and unknown types.
bool isSettledFileSystemName(std::string_view type);

// True for the types (statfs f_type) of file systems on local disks or in memory: ext2/3/4,
// XFS, Btrfs, F2FS, ZFS, tmpfs, overlay and the like. False for FUSE, NFS, SMB, 9p, Ceph and
// every other network or unknown type, whose reads may wait forever on a server or a daemon.
bool isLocalFileSystemType(long type);

// The type of the file system whose device number (st_dev) is `device` in a mount table in the
// format of /proc/self/mountinfo; nullopt when no line names that device.
std::optional<std::string> fileSystemTypeIn(std::string_view mountTable, dev_t device);

// Whether the file system of `device` is local, as this process's mount table tells it, which
// never calls into a file system; nullopt when the table does not list the device (a btrfs
// subvolume, a file under overlay) or cannot be read.
std::optional<bool> isLocalByMountTable(dev_t device);

// The text of this process's mount table (/proc/self/mountinfo); nullopt when it cannot be read.
std::optional<std::string> mountTableText();

}  // namespace kel::folderlib::shares
