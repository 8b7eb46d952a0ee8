/*
 * Opens and creates directories whose paths may be longer than the kernel accepts in one call.
 * Long paths are walked in pieces, each opened relative to the descriptor of the one before.
 * Failures reach the caller through errno, except in createDirectories, which returns the error
 * number.
 */
#include "system/long_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>

namespace kel::system {

namespace {

// Leaves room below PATH_MAX for the terminating NUL and for a name appended by the caller.
constexpr std::size_t kStretch = PATH_MAX - 256;

// A directory that may be searched but not read still opens with O_PATH. Such a descriptor serves
// as a base for openat but cannot be listed.
UniqueFd openFinal(int at, const std::string& path) {
  UniqueFd fd(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && errno == EACCES)
    fd = UniqueFd(::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return fd;
}

}  // namespace

UniqueFd openDirectory(std::string_view path) {
  if (path.empty()) {
    errno = ENOENT;
    return UniqueFd();
  }
  if (path.size() < kStretch) return openFinal(AT_FDCWD, std::string(path));

  // Left empty for a relative path, whose first piece then starts from the working directory.
  UniqueFd at;
  if (path.front() == '/') {
    at = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return at;
  }
  while (path.size() >= kStretch) {
    // Cuts at the last slash within reach, so no name is split. Finding none, or only the leading
    // one, means a single name is too long for any piece.
    const auto cut = path.rfind('/', kStretch);
    if (cut == std::string_view::npos || cut == 0) {
      errno = ENAMETOOLONG;
      return UniqueFd();
    }
    const std::string stretch(path.substr(0, cut));
    UniqueFd next(
        ::openat(at ? at.get() : AT_FDCWD, stretch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next) return next;
    at = std::move(next);
    // A slash left at the front would make the rest absolute, and openat would then ignore at and
    // start from the root.
    path.remove_prefix(cut + 1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  }
  // The rest is empty when the path ended in slashes right after the cut; "." then reopens that
  // directory for reading, as at holds only an O_PATH descriptor.
  return openFinal(at.get(), path.empty() ? std::string(".") : std::string(path));
}

int createDirectories(std::string_view path) {
  if (!path.starts_with('/')) return EINVAL;
  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno;
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  std::size_t start = 1;
  while (start < path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string segment(path.substr(start, end - start));
    start = end + 1;
    // Doubled slashes give empty segments: "/a//b/" yields "a", "" and "b".
    if (segment.empty()) continue;
    // Opening comes before creating, so existing parents need no write permission. Folders made
    // before a later failure stay in place.
    UniqueFd next(::openat(folder.get(), segment.c_str(), kFlags));
    // EEXIST: another process made it in the meantime.
    if (!next && errno == ENOENT &&
        (::mkdirat(folder.get(), segment.c_str(), 0777) == 0 || errno == EEXIST)) {
      next = UniqueFd(::openat(folder.get(), segment.c_str(), kFlags));
    }
    if (!next) return errno;
    folder = std::move(next);
  }
  return 0;
}

ParentDirectory openParentDirectory(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {openDirectory("."), std::string(path)};
  std::string name(path.substr(slash + 1));
  if (name.empty()) {
    errno = EISDIR;
    return {UniqueFd(), {}};
  }
  // For "/a.jpg" the part before the slash is empty, which openDirectory rejects with ENOENT, so
  // the root is named explicitly. The name is filled in even when the open fails; callers have to
  // check the descriptor.
  return {openDirectory(slash == 0 ? std::string_view("/") : path.substr(0, slash)),
          std::move(name)};
}

}  // namespace kel::system
