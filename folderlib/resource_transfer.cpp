#include "folderlib/resource_transfer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "folderlib/system_error_text.h"
#include "folderlib/unique_fd.h"

namespace kel::folderlib {

namespace {

constexpr std::size_t kBlockSize = 8 << 20;

photos::PlatformError errorFor(int error) {
  if (error == ENOSPC || error == EDQUOT) {
    return {photos::kPhotosErrorDomain, photos::kErrorNotEnoughSpace, systemErrorText(error)};
  }
  return {photos::kPosixErrorDomain, error, systemErrorText(error)};
}

photos::PlatformError missingSource() {
  return {photos::kPhotosErrorDomain, photos::kErrorMissingResource,
          "The original file no longer exists"};
}

photos::PlatformError invalidSource() {
  return {photos::kPhotosErrorDomain, photos::kErrorInvalidResource,
          "The original file is not a regular file"};
}

// A new, empty file beside destination, created with the permissions of any new file.
UniqueFd createTemporary(const std::filesystem::path& destination, std::filesystem::path& path,
                         int& error) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path folder =
      destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    path = folder / ("." + destination.filename().string() + "." + suffix + ".part");
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return fd;
    if (errno != EEXIST) break;
  }
  error = errno;
  return UniqueFd();
}

class Progress {
 public:
  Progress(const photos::ProgressHandler& handler, off_t size) : handler_(handler), size_(size) {}
  // Reports blocks short of the end; the end itself is reported once, by finish.
  void advance(off_t bytes) {
    done_ += bytes;
    if (handler_ && size_ > 0 && done_ < size_) {
      handler_(static_cast<double>(done_) / static_cast<double>(size_));
    }
  }
  void finish() const {
    if (handler_) handler_(1.0);
  }

 private:
  const photos::ProgressHandler& handler_;
  off_t size_;
  off_t done_ = 0;
};

bool fullWrite(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Returns 0 or an errno value.
int copyByReadWrite(int from, int to, Progress& progress) {
  if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0 || ::ftruncate(to, 0) != 0) {
    return errno;
  }
  const auto buffer = std::make_unique<char[]>(kBlockSize);
  while (true) {
    const ssize_t got = ::read(from, buffer.get(), kBlockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    if (!fullWrite(to, buffer.get(), static_cast<std::size_t>(got))) return errno;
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
                                                  CopyMethod method) {
  // Checked before opening: opening a FIFO or a device could block or have side effects.
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return missingSource();
    return errorFor(errno);
  }
  if (!S_ISREG(info.st_mode)) return invalidSource();
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!from) {
    if (errno == ENOENT || errno == ENOTDIR) return missingSource();
    return errorFor(errno);
  }
  if (::fstat(from.get(), &info) != 0) return errorFor(errno);
  if (!S_ISREG(info.st_mode)) return invalidSource();

  std::filesystem::path temporary;
  int error = 0;
  UniqueFd to = createTemporary(destination, temporary, error);
  if (!to) return errorFor(error);

  Progress tracker(progress, info.st_size);
  if (method == CopyMethod::fastest && ::ioctl(to.get(), FICLONE, from.get()) == 0) {
    error = 0;
  } else if (method != CopyMethod::readWrite) {
    error = copyByCopyFileRange(from.get(), to.get(), tracker);
  } else {
    error = copyByReadWrite(from.get(), to.get(), tracker);
  }

  if (error == 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    if (::futimens(to.get(), times) != 0 || ::fsync(to.get()) != 0) error = errno;
  }
  if (error == 0 && ::close(to.release()) != 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return errorFor(error);
  }

  // Make the rename itself durable.
  if (UniqueFd folder(::open(temporary.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      folder) {
    ::fsync(folder.get());
  }
  tracker.finish();
  return std::nullopt;
}

}  // namespace kel::folderlib
