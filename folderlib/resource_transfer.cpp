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
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "folderlib/shares/file_systems.h"
#include "folderlib/shares/mounted_shares.h"
#include "folderlib/shares/share_copy.h"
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

// The source opened for reading, or why it could not be.
struct OpenedSource {
  enum class Failure : std::int32_t { none, missing, invalid, error };
  Failure failure = Failure::none;
  std::int32_t error = 0;  // the errno value, for Failure::error
  system::UniqueFd fd;
  struct stat info {};
  bool local = false;  // on a local file system, where reads cannot stall for good
};

std::optional<photos::PlatformError> failureOf(const OpenedSource& source) {
  switch (source.failure) {
    case OpenedSource::Failure::none:
      return std::nullopt;
    case OpenedSource::Failure::missing:
      return missingSource();
    case OpenedSource::Failure::invalid:
      return invalidSource();
    case OpenedSource::Failure::error:
      break;
  }
  return errorFor(source.error);
}

OpenedSource openSource(const std::filesystem::path& source, bool useMountTable) {
  OpenedSource opened;
  auto fail = [&](int error) {
    opened.failure = error == ENOENT || error == ENOTDIR ? OpenedSource::Failure::missing
                                                         : OpenedSource::Failure::error;
    opened.error = error;
    return std::move(opened);
  };
  // Both files are reached through their folders, so that paths longer than PATH_MAX work.
  const auto sourceFolder = system::openParentDirectory(source.native());
  if (!sourceFolder.fd) return fail(errno);
  // Checked before opening: opening a FIFO or a device could block or have side effects.
  if (::fstatat(sourceFolder.fd.get(), sourceFolder.name.c_str(), &opened.info, 0) != 0) {
    return fail(errno);
  }
  if (!S_ISREG(opened.info.st_mode)) {
    opened.failure = OpenedSource::Failure::invalid;
    return opened;
  }
  opened.fd = system::UniqueFd(::openat(sourceFolder.fd.get(), sourceFolder.name.c_str(),
                                        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!opened.fd) return fail(errno);
  if (::fstat(opened.fd.get(), &opened.info) != 0) {
    opened.failure = OpenedSource::Failure::error;
    opened.error = errno;
    return opened;
  }
  if (!S_ISREG(opened.info.st_mode)) {
    opened.failure = OpenedSource::Failure::invalid;
    return opened;
  }
  // The mount table first, where it is asked: a share whose statfs stalls can still be read.
  const auto byTable =
      useMountTable ? shares::isLocalByMountTable(opened.info.st_dev) : std::optional<bool>{};
  struct statfs where {};
  opened.local = byTable ? *byTable
                         : ::fstatfs(opened.fd.get(), &where) == 0 &&
                               shares::isLocalFileSystemType(where.f_type);
  return opened;
}

constexpr char kOpenSourceCall = 'O';
constexpr std::size_t kOpenReplySize = 2 * sizeof(std::int32_t) + sizeof(struct stat) + 1;

void answerOpenSource(int socket) {
  const auto request = shares::receiveCall(socket);
  if (!request) ::_exit(0);
  const auto opened = openSource(request->bytes, true);
  std::string reply(kOpenReplySize, '\0');
  char* at = reply.data();
  std::memcpy(at, &opened.failure, sizeof(std::int32_t));
  std::memcpy(at + sizeof(std::int32_t), &opened.error, sizeof(std::int32_t));
  std::memcpy(at + 2 * sizeof(std::int32_t), &opened.info, sizeof(struct stat));
  at[kOpenReplySize - 1] = opened.local ? 1 : 0;
  shares::sendResult(socket, reply, opened.fd.get());
}

OpenedSource failedToOpen(int error) {
  OpenedSource opened;
  opened.failure = OpenedSource::Failure::error;
  opened.error = error;
  return opened;
}

// Opens the source here when it is reached over local file systems only, else by the share
// worker: a lookup, open or status call on a share may never return, and the export must fail
// after `limit` instead.
OpenedSource openSourceWithin(const std::filesystem::path& source, std::chrono::milliseconds limit,
                              shares::ShareWorkerOnDemand* workers) {
  const auto mounts = shares::shareMounts();
  if (!mounts.any() || shares::reachesOnlyLocalFileSystems(source.native(), mounts)) {
    return openSource(source, false);
  }
  auto* worker = workers != nullptr ? workers->get() : nullptr;
  if (worker == nullptr) return failedToOpen(EAGAIN);
  auto answer = worker->call(kOpenSourceCall, source.native(), {}, limit);
  if (answer.error == 0 && answer.bytes.size() != kOpenReplySize) answer.error = EPROTO;
  if (answer.error != 0) return failedToOpen(answer.error);
  OpenedSource opened;
  const char* at = answer.bytes.data();
  std::memcpy(&opened.failure, at, sizeof(std::int32_t));
  std::memcpy(&opened.error, at + sizeof(std::int32_t), sizeof(std::int32_t));
  std::memcpy(&opened.info, at + 2 * sizeof(std::int32_t), sizeof(struct stat));
  opened.local = at[kOpenReplySize - 1] != 0;
  opened.fd = std::move(answer.fd);
  if (opened.failure == OpenedSource::Failure::none && !opened.fd) return failedToOpen(EPROTO);
  return opened;
}

}  // namespace

std::optional<photos::PlatformError> transferFile(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const photos::ProgressHandler& progress, CopyMethod method, system::TemporaryKind temporary,
    std::chrono::milliseconds shareStall, shares::ShareWorkerOnDemand* workers) {
  auto opened = openSourceWithin(source, shareStall, workers);
  if (auto failure = failureOf(opened)) return failure;
  const system::UniqueFd from = std::move(opened.fd);
  const struct stat& info = opened.info;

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
  auto* worker = !opened.local && workers != nullptr ? workers->get() : nullptr;
  if (worker != nullptr) {
    error = shares::copyByWorker(*worker, from.get(), file.fd(), shareStall,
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

shares::ShareCalls resourceTransferCalls() {
  return {{kOpenSourceCall, answerOpenSource}, {shares::kCopyCall, shares::answerCopyCall}};
}

}  // namespace kel::folderlib
