#include "system/replacement_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>

#include "system/directory_stream.h"

namespace kel::system {

namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kSignalCount = sizeof kCleanupSignals / sizeof kCleanupSignals[0];

// The one hidden temporary that a signal handler removes. The handler reads the name and folder
// only while `armed` is set; they are written only while it is clear.
std::mutex slotMutex;
std::atomic<bool> armed{false};
int armedDirectory = -1;
char armedName[64];
struct sigaction previousActions[kSignalCount];
bool installed[kSignalCount];

extern "C" void removeTemporaryAndEnd(int signal) {
  if (armed.load()) ::unlinkat(armedDirectory, armedName, 0);
  // SA_RESETHAND has restored the default action; the signal, blocked while this handler runs,
  // ends the process as soon as it returns.
  ::raise(signal);
}

// Only one temporary at a time is covered; a second one is left to the stale-file cleanup.
bool armSignalCleanup(int directory, const std::string& name) {
  std::lock_guard lock(slotMutex);
  if (armed.load() || name.size() >= sizeof armedName) return false;
  std::memcpy(armedName, name.c_str(), name.size() + 1);
  armedDirectory = directory;
  armed.store(true);
  struct sigaction action {};
  action.sa_handler = removeTemporaryAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    installed[i] = false;
    if (::sigaction(kCleanupSignals[i], nullptr, &previousActions[i]) != 0) continue;
    // A signal the caller chose to ignore stays ignored.
    if (previousActions[i].sa_handler == SIG_IGN) continue;
    installed[i] = ::sigaction(kCleanupSignals[i], &action, nullptr) == 0;
  }
  return true;
}

void disarmSignalCleanup() {
  std::lock_guard lock(slotMutex);
  armed.store(false);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (installed[i]) ::sigaction(kCleanupSignals[i], &previousActions[i], nullptr);
    installed[i] = false;
  }
}

std::string randomTemporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random()));
  return std::string(kTemporaryPrefix) + hex + kTemporarySuffix;
}

bool isTemporaryName(std::string_view name) {
  const std::string_view prefix = kTemporaryPrefix;
  const std::string_view suffix = kTemporarySuffix;
  if (name.size() != prefix.size() + 16 + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  for (const char c : name.substr(prefix.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Kernels and file systems without O_TMPFILE answer with one of these.
bool lacksUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

}  // namespace

void removeStaleTemporaries(int directory) {
  DirectoryStream listing(UniqueFd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!listing) return;
  while (const dirent* entry = listing.next()) {
    if (!isTemporaryName(entry->d_name)) continue;
    UniqueFd file(::openat(directory, entry->d_name,
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {
    }, named{};
    if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // A writer holds the lock on its temporary until the file has its final name.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::fstatat(directory, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(opened, named)) {
      ::unlinkat(directory, entry->d_name, 0);
    }
  }
}

int ReplacementFile::create(int directory, mode_t mode, TemporaryKind kind) {
  directory_ = directory;
  if (kind == TemporaryKind::unnamedWhereSupported) {
    file_ = UniqueFd(::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (file_) {
      // Held in case the file gets a hidden name on its way to the final one.
      ::flock(file_.get(), LOCK_EX | LOCK_NB);
      return 0;
    }
    if (!lacksUnnamedFiles(errno)) return errno;
  }

  removeStaleTemporaries(directory);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = randomTemporaryName();
    UniqueFd file(::openat(directory, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // Another export's cleanup may have taken the file between its creation and the lock. A
    // file system without locks (ENOLCK) still gets the file: no cleanup can lock it either.
    struct stat info {};
    if ((::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
        ::fstat(file.get(), &info) != 0 || info.st_nlink == 0) {
      continue;
    }
    file_ = std::move(file);
    temporaryName_ = name;
    signalCleanup_ = armSignalCleanup(directory, name);
    return 0;
  }
  return EEXIST;
}

int ReplacementFile::linkUnnamed(const char* name) const {
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", file_.get());
  if (::linkat(AT_FDCWD, procPath, directory_, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  // Without /proc; this way needs CAP_DAC_READ_SEARCH.
  if (::linkat(file_.get(), "", directory_, name, AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

int ReplacementFile::commit(const std::string& name) {
  if (!file_) return EBADF;
  if (::fsync(file_.get()) != 0) return errno;

  if (temporaryName_.empty()) {
    // linkat never replaces a name: a file already there is replaced by renaming a hidden link.
    const int linked = linkUnnamed(name.c_str());
    if (linked != EEXIST) {
      if (linked != 0) return linked;
      file_.reset();
      ::fsync(directory_);
      return 0;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      temporaryName_ = randomTemporaryName();
      error = linkUnnamed(temporaryName_.c_str());
    }
    if (error != 0) {
      temporaryName_.clear();
      return error;
    }
    signalCleanup_ = armSignalCleanup(directory_, temporaryName_);
  }

  if (::renameat(directory_, temporaryName_.c_str(), directory_, name.c_str()) != 0) return errno;
  temporaryName_.clear();
  if (signalCleanup_) disarmSignalCleanup();
  signalCleanup_ = false;
  file_.reset();
  ::fsync(directory_);
  return 0;
}

ReplacementFile::~ReplacementFile() {
  if (!temporaryName_.empty()) ::unlinkat(directory_, temporaryName_.c_str(), 0);
  if (signalCleanup_) disarmSignalCleanup();
}

}  // namespace kel::system
