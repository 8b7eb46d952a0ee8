#include "system/birth_stat.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <limits>

namespace kel::system {

namespace {

// statx takes the place of fstatat at the same cost; a kernel or a sandbox without it gives
// ENOSYS (or EPERM from a seccomp filter) once, and fstatat is used from then on.
std::atomic<bool> statxMissing{false};

timespec timeOf(const struct statx_timestamp& time) {
  timespec converted{};
  converted.tv_sec = static_cast<time_t>(time.tv_sec);
  converted.tv_nsec = static_cast<long>(time.tv_nsec);
  return converted;
}

std::int64_t nanosOf(const struct statx_timestamp& time) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  // A time outside what 64-bit nanoseconds hold (past the year 2262) counts as unrecorded.
  if (time.tv_sec <= 0 || time.tv_sec > kLimit) return 0;
  return time.tv_sec * kNanosPerSecond + time.tv_nsec;
}

}  // namespace

int statWithBirth(int dirFd, const char* path, int flags, struct stat& info, std::int64_t& bornNs) {
  bornNs = 0;
  if (!statxMissing.load(std::memory_order_relaxed)) {
    struct statx status {};
    if (::statx(dirFd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &status) == 0) {
      info = {};
      info.st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
      info.st_ino = status.stx_ino;
      info.st_mode = status.stx_mode;
      info.st_nlink = status.stx_nlink;
      info.st_uid = status.stx_uid;
      info.st_gid = status.stx_gid;
      info.st_rdev = makedev(status.stx_rdev_major, status.stx_rdev_minor);
      info.st_size = static_cast<off_t>(status.stx_size);
      info.st_blksize = static_cast<blksize_t>(status.stx_blksize);
      info.st_blocks = static_cast<blkcnt_t>(status.stx_blocks);
      info.st_atim = timeOf(status.stx_atime);
      info.st_mtim = timeOf(status.stx_mtime);
      info.st_ctim = timeOf(status.stx_ctime);
      if ((status.stx_mask & STATX_BTIME) != 0) bornNs = nanosOf(status.stx_btime);
      return 0;
    }
    if (errno != ENOSYS && errno != EPERM) return errno;
    // EPERM may also be the file's own answer: fstatat below tells which.
    if (errno == ENOSYS) statxMissing.store(true, std::memory_order_relaxed);
  }
  return ::fstatat(dirFd, path, &info, flags) == 0 ? 0 : errno;
}

}  // namespace kel::system
