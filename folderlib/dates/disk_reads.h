// How much the calling thread has read from disks: tells reads served by the page cache from
// reads that waited on a disk.
#pragma once

#include <cstdint>

namespace kel::folderlib::dates {

// The 512-byte blocks the calling thread has had read from block devices so far (reads served
// from the page cache count nothing). 0 where the kernel does not keep the count.
std::uint64_t diskBlocksReadByThisThread();

}  // namespace kel::folderlib::dates
