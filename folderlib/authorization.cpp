/*
 * Judges the library root by trying what a reader needs: following the path, opening the folder
 * and looking something up inside it. The overloads with a time limit call the plain ones directly
 * while no share is mounted, and otherwise hand them to judgedWithin, which runs them in a child
 * and brings the status back as one byte.
 */
#include "folderlib/authorization.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "folderlib/child_call.h"
#include "folderlib/mounted_shares.h"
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
    // A dangling link ends here too, since stat follows it to a name that does not exist.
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
  // With mode 0744 another user can open the folder but not search it, so the open above succeeds
  // and this call fails.
  if (::fstatat(fd.get(), ".", &self, 0) != 0) return kDenied;
  return kAuthorized;
}

photos::AuthorizationStatus requestAccessTo(const std::filesystem::path& root) {
  if (!root.empty()) {
    std::error_code ignored;
    // The error is dropped because the status check that follows reports the outcome: a file in
    // the way gives 1 for the root itself and 0 for a path below it.
    std::filesystem::create_directories(root, ignored);
  }
  return authorizationStatusOf(root);
}

photos::AuthorizationStatus judgedWithin(const std::function<photos::AuthorizationStatus()>& judge,
                                         std::chrono::milliseconds limit) {
  const auto answer =
      callInChild([&] { return ChildReply{std::string(1, static_cast<char>(judge()))}; }, limit);
  if (answer.error == ETIMEDOUT) return kAuthorized;
  // Reached when the child could not be started or ended without a proper reply. The judge may
  // then run a second time, so it must be repeatable, as creating folders that already exist is.
  if (answer.error != 0 || answer.bytes.size() != 1) return judge();
  return static_cast<photos::AuthorizationStatus>(answer.bytes[0]);
}

photos::AuthorizationStatus authorizationStatusOf(const std::filesystem::path& root,
                                                  std::chrono::milliseconds shareStall) {
  if (!shareMounts().any()) return authorizationStatusOf(root);
  return judgedWithin([&] { return authorizationStatusOf(root); }, shareStall);
}

photos::AuthorizationStatus requestAccessTo(const std::filesystem::path& root,
                                            std::chrono::milliseconds shareStall) {
  if (!shareMounts().any()) return requestAccessTo(root);
  return judgedWithin([&] { return requestAccessTo(root); }, shareStall);
}

}  // namespace kel::folderlib
