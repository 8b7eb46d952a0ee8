// Mounts a test makes (needs root with mount rights), undone when the guard goes, however the
// test ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace kel::testing {

class MountGuard {
 public:
  // A tmpfs of `bytes` at point, made first when missing; nullptr when it cannot be mounted.
  static std::unique_ptr<MountGuard> tmpfs(const std::filesystem::path& point, std::size_t bytes);
  // folder bound onto itself read-only, for everyone, root included; nullptr when that fails.
  static std::unique_ptr<MountGuard> readOnlyBind(const std::filesystem::path& folder);

  ~MountGuard();
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

  // Gives a tmpfs another size; false when that fails.
  bool resize(std::size_t bytes);

 private:
  explicit MountGuard(std::filesystem::path point) : point_(std::move(point)) {}
  std::filesystem::path point_;
};

}  // namespace kel::testing
