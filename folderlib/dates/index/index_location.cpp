#include "folderlib/dates/index/index_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kel::folderlib {

namespace {

std::optional<std::filesystem::path> homeOfUser() {
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> metadataIndexCacheDir() {
  return metadataIndexCacheDir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

std::optional<std::filesystem::path> metadataIndexCacheDir(const char* xdgCacheHome,
                                                           const char* home) {
  // A relative XDG_CACHE_HOME is invalid by the XDG rules and is ignored.
  if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
    return std::filesystem::path(xdgCacheHome) / "kel-photos";
  }
  std::optional<std::filesystem::path> homeDir;
  if (home != nullptr && home[0] != '\0') {
    homeDir = std::filesystem::path(home);
  } else {
    homeDir = homeOfUser();
  }
  if (!homeDir) return std::nullopt;
  return *homeDir / ".cache" / "kel-photos";
}

std::filesystem::path indexedLibraryRoot(const std::filesystem::path& libraryRoot) {
  std::error_code error;
  std::filesystem::path root = std::filesystem::weakly_canonical(libraryRoot, error);
  if (error) root = std::filesystem::absolute(libraryRoot, error).lexically_normal();
  return root;
}

std::string metadataIndexFileName(const std::filesystem::path& indexedRoot) {
  // FNV-1a, 64 bits: stable across builds and machines, unlike std::hash.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : indexedRoot.native()) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "library-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  name += ".sqlite";
  return name;
}

bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto pathPart = path.begin();
  for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart) {
    // A trailing separator shows up as an empty last element.
    if (rootPart->empty() && std::next(rootPart) == root.end()) break;
    if (pathPart == path.end() || *pathPart != *rootPart) return false;
    ++pathPart;
  }
  return true;
}

}  // namespace kel::folderlib
