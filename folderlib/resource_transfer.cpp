#include "folderlib/resource_transfer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <string>

#include "folderlib/copy_in_child.h"
#include "folderlib/dates/local_file_systems.h"
#include "system/file_io.h"
#include "system/long_path.h"
#include "system/replacement_file.h"
#include "system/system_error_text.h"
#include "system/unique_fd.h"

namespace kel::folderlib {

namespace {

constexpr std::size_t kBlockSize = 8 << 20;

photos::PlatformError errorFor(int error) {
  if (error == ENOSPC || error == EDQUOT) {
    return {photos::kPhotosErrorDomain, photos::kErrorNotEnoughSpace,
            system::systemErrorText(error)};
  }
  return {photos::kPosixErrorDomain, error, system::systemErrorText(error)};
}

photos::PlatformError missingSource() {
  return {photos::kPhotosErrorDomain, photos::kErrorMissingResource,
          "The original file no longer exists"};
}

photos::PlatformError invalidSource() {
  return {photos::kPhotosErrorDomain, photos::kErrorInvalidResource,
          "The original file is not a regular file"};
}

class Progress {
 public:
  Progress(const photos::ProgressHandler& handler, off_t size) : handler_(handler), size_(size) {}
  // Reports blocks while they round to less than 100 %: the end is reported once, by finish, so
  // a transfer ends with exactly one report at 100 %.
  void advance(off_t bytes) {
    done_ += bytes;
    if (!handler_ || size_ <= 0) return;
    const double fraction = static_cast<double>(done_) / static_cast<double>(size_);
    if (std::llround(fraction * 100.0) < 100) handler_(fraction);
  }
  void finish() const {
    if (handler_) handler_(1.0);
  }

 private:
  const photos::ProgressHandler& handler_;
  off_t size_;
  off_t done_ = 0;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Returns 0 or an errno value.
int copyByReadWrite(int from, int to, Progress& progress) {
  if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0 || ::ftruncate(to, 0) != 0) {
    return errno;
  }
  const auto buffer = std::make_unique<char[]>(kBlockSize);
  while (true) {
    const ssize_t got = system::readSome(from, buffer.get(), kBlockSize);
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (!system::writeAll(to, buffer.get(), static_cast<std::size_t>(got))) return errno;
    progress.advance(got);
  }
}

// Returns 0 or an errno value; falls back to reading and writing where the kernel cannot copy
// between these two files.
int copyByCopyFileRange(int from, int to, Progress& progress) {
  bool copiedAny = false;
  while (true) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kBlockSize, 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (!copiedAny && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                         errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
        return copyByReadWrite(from, to, progress);
      }
      return errno;
    }
    if (copied == 0) return 0;
    copiedAny = true;
    progress.advance(copied);
  }
}

}  // namespace

std::optional<photos::PlatformError> transferFile(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination,
                                                  const photos::ProgressHandler& progress,
                                                  CopyMethod method,
                                                  system::TemporaryKind temporary,
                                                  std::chrono::milliseconds shareStall) {
  // Both files are reached through their folders, so that paths longer than PATH_MAX work.
  const auto sourceFolder = system::openParentDirectory(source.native());
  if (!sourceFolder.fd) {
    if (errno == ENOENT || errno == ENOTDIR) return missingSource();
    return errorFor(errno);
  }
  // Checked before opening: opening a FIFO or a device could block or have side effects.
  struct stat info {};
  if (::fstatat(sourceFolder.fd.get(), sourceFolder.name.c_str(), &info, 0) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return missingSource();
    return errorFor(errno);
  }
  if (!S_ISREG(info.st_mode)) return invalidSource();
  system::UniqueFd from(::openat(sourceFolder.fd.get(), sourceFolder.name.c_str(),
                                 O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!from) {
    if (errno == ENOENT || errno == ENOTDIR) return missingSource();
    return errorFor(errno);
  }
  if (::fstat(from.get(), &info) != 0) return errorFor(errno);
  if (!S_ISREG(info.st_mode)) return invalidSource();

  const auto folder = system::openParentDirectory(destination.native());
  if (!folder.fd) return errorFor(errno);
  struct stat existing {};
  if (::fstatat(folder.fd.get(), folder.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    // Exporting a file onto itself, or onto a link to it: the data is already there, and
    // replacing the name would turn the user's link into a copy.
    struct stat linked {};
    const bool isSource = sameFile(existing, info) ||
                          (S_ISLNK(existing.st_mode) &&
                           ::fstatat(folder.fd.get(), folder.name.c_str(), &linked, 0) == 0 &&
                           sameFile(linked, info));
    if (isSource) {
      if (progress) progress(1.0);
      return std::nullopt;
    }
    if (S_ISDIR(existing.st_mode)) return errorFor(EISDIR);
  }

  // The copy gets the source's permission bits less the umask, as cp gives them.
  system::ReplacementFile file;
  int error = file.create(folder.fd.get(), info.st_mode & 0777, temporary);
  if (error != 0) return errorFor(error);

  Progress tracker(progress, info.st_size);
  struct statfs where {};
  if (::fstatfs(from.get(), &where) != 0 || !isLocalFileSystemType(where.f_type)) {
    error = copyInChild(from.get(), file.fd(), shareStall,
                        [&tracker](off_t bytes) { tracker.advance(bytes); });
  } else if (method == CopyMethod::fastest && ::ioctl(file.fd(), FICLONE, from.get()) == 0) {
    error = 0;
  } else if (method != CopyMethod::readWrite) {
    error = copyByCopyFileRange(from.get(), file.fd(), tracker);
  } else {
    error = copyByReadWrite(from.get(), file.fd(), tracker);
  }
  if (error == 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    if (::futimens(file.fd(), times) != 0) error = errno;
  }
  if (error == 0) error = file.commit(folder.name);
  if (error != 0) return errorFor(error);
  tracker.finish();
  return std::nullopt;
}

}  // namespace kel::folderlib
