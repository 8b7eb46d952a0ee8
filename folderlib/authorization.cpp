#include "folderlib/authorization.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "system/unique_fd.h"

namespace kel::folderlib {

namespace {

constexpr photos::AuthorizationStatus kNotDetermined = 0;
constexpr photos::AuthorizationStatus kRestricted = 1;
constexpr photos::AuthorizationStatus kDenied = 2;
constexpr photos::AuthorizationStatus kAuthorized = 3;

}  // namespace

photos::AuthorizationStatus authorizationStatusOf(const std::filesystem::path& root) {
  if (root.empty()) return kNotDetermined;
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return kNotDetermined;
    if (errno == ELOOP) return kRestricted;
    return kDenied;
  }
  if (!S_ISDIR(info.st_mode)) return kRestricted;

  // Real checks rather than permission bits, so ACLs, capabilities and mounts count: opening
  // needs read access, looking up "." inside needs search access.
  system::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return kDenied;
  struct stat self {};
  if (::fstatat(fd.get(), ".", &self, 0) != 0) return kDenied;
  return kAuthorized;
}

photos::AuthorizationStatus requestAccessTo(const std::filesystem::path& root) {
  if (!root.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
  }
  return authorizationStatusOf(root);
}

}  // namespace kel::folderlib
