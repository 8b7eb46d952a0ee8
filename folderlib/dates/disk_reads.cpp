/*
 * Takes the count from the kernel's resource usage of the calling thread.
 */
#include "folderlib/dates/disk_reads.h"

#include <sys/resource.h>

namespace kel::folderlib::dates {

std::uint64_t diskBlocksReadByThisThread() {
  rusage usage{};
  // A negative count would become a huge one in the cast.
  if (::getrusage(RUSAGE_THREAD, &usage) != 0 || usage.ru_inblock < 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_inblock);
}

}  // namespace kel::folderlib::dates
