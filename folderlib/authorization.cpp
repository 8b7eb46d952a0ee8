/*
 * Judges whether a library root can be used and answers with a status from 0 to 3. The two
 * overloads taking only a path look at the file system directly, while those with a stall limit go
 * through judged, which either does the same look in this process or sends it to a share worker.
 * The worker runs the handler from accessCalls, which calls those same direct functions, so both
 * routes judge by one set of rules. When the worker route brings no usable answer, the result is
 * authorized.
 */
#include "folderlib/authorization.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "system/unique_fd.h"

namespace kel::folderlib {

namespace {

// These values cross the worker's socket as a single byte, so each must fit in a char.
constexpr photos::AuthorizationStatus kNotDetermined = 0;
constexpr photos::AuthorizationStatus kRestricted = 1;
constexpr photos::AuthorizationStatus kDenied = 2;
constexpr photos::AuthorizationStatus kAuthorized = 3;

}  // namespace

photos::AuthorizationStatus authorizationStatusOf(const std::filesystem::path& root) {
  if (root.empty()) return kNotDetermined;
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) {
    // ENOTDIR means that a parent in the path is a plain file, as in file.jpg/below, so the root
    // itself does not exist.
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
  // With mode 0744 another user passes the open but fails here; with 0711 the open already fails.
  if (::fstatat(fd.get(), ".", &self, 0) != 0) return kDenied;
  return kAuthorized;
}

photos::AuthorizationStatus requestAccessTo(const std::filesystem::path& root) {
  if (!root.empty()) {
    // A failed creation needs no handling of its own, because the look below reports the state
    // that is left: a plain file at root gives 1.
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
  }
  return authorizationStatusOf(root);
}

namespace {

constexpr char kAccessCall = 'A';

photos::AuthorizationStatus judged(const std::filesystem::path& root, bool create,
                                   std::chrono::milliseconds shareStall,
                                   shares::ShareWorkerOnDemand* workers,
                                   const shares::ShareMounts& mounts) {
  // The mount checks must come before any look at root, since a stat on a stalled share could
  // block this process.
  if (!mounts.any() || root.empty() || shares::reachesOnlyLocalFileSystems(root.native(), mounts)) {
    return create ? requestAccessTo(root) : authorizationStatusOf(root);
  }
  auto* worker = workers != nullptr ? workers->get() : nullptr;
  if (worker == nullptr) return kAuthorized;
  // The request is one letter followed by the path, so creating /p is sent as c/p and only looking
  // at it as r/p.
  const auto answer =
      worker->call(kAccessCall, std::string(1, create ? 'c' : 'r') + root.native(), {}, shareStall);
  if (answer.error != 0 || answer.bytes.size() != 1) return kAuthorized;
  return static_cast<photos::AuthorizationStatus>(answer.bytes[0]);
}

}  // namespace

shares::ShareCalls accessCalls() {
  return {{kAccessCall, [](int socket) {
             const auto request = shares::receiveCall(socket);
             // An empty request has no letter to read, and substr(1) would throw on it.
             if (!request || request->bytes.empty()) ::_exit(0);
             const std::filesystem::path root(request->bytes.substr(1));
             const auto status =
                 request->bytes[0] == 'c' ? requestAccessTo(root) : authorizationStatusOf(root);
             shares::sendResult(socket, std::string(1, static_cast<char>(status)));
           }}};
}

photos::AuthorizationStatus authorizationStatusOf(const std::filesystem::path& root,
                                                  std::chrono::milliseconds shareStall,
                                                  shares::ShareWorkerOnDemand* workers,
                                                  const shares::ShareMounts& mounts) {
  return judged(root, false, shareStall, workers, mounts);
}

photos::AuthorizationStatus requestAccessTo(const std::filesystem::path& root,
                                            std::chrono::milliseconds shareStall,
                                            shares::ShareWorkerOnDemand* workers,
                                            const shares::ShareMounts& mounts) {
  return judged(root, true, shareStall, workers, mounts);
}

}  // namespace kel::folderlib
