/*
 * Mounts file systems for a test and hands back a guard whose destructor unmounts them. Each
 * factory returns a guard only once its mount works, and a guard dropped on a failure path undoes
 * what was mounted so far.
 */
#include "tests/support/mount_guard.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace kel::testing {

std::unique_ptr<MountGuard> MountGuard::tmpfs(const std::filesystem::path& point,
                                              std::size_t bytes) {
  std::filesystem::create_directories(point);
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
  return std::unique_ptr<MountGuard>(new MountGuard(point));
}

std::unique_ptr<MountGuard> MountGuard::readOnlyBind(const std::filesystem::path& folder) {
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
  // Owned from here on, so the failure returns below also undo the bind. The read-only flag needs
  // its own remount, because the first bind call ignores it.
  std::unique_ptr<MountGuard> guard(new MountGuard(folder));
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return nullptr;
  }
  // Some containers accept the remount and still let root write: check that it holds.
  const auto probe = folder / "probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    std::filesystem::remove(probe);
    return nullptr;
  }
  return guard;
}

// Detaching works even while files below the mount are still open.
MountGuard::~MountGuard() { ::umount2(point_.c_str(), MNT_DETACH); }

bool MountGuard::resize(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", point_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

}  // namespace kel::testing
