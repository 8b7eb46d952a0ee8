/*
 * Settles where a library's metadata index is kept: the cache folder, and in it a file name
 * derived from the library's root. The root is first brought to one form by indexedLibraryRoot,
 * because metadataIndexFileName hashes its bytes and another spelling of the same folder would
 * give another file.
 */
#include "folderlib/dates/index/index_location.h"

#include <cstdint>
#include <cstdlib>

#include "system/home_folder.h"

namespace kel::folderlib::index {

std::optional<std::filesystem::path> metadataIndexCacheDir() {
  return metadataIndexCacheDir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

std::optional<std::filesystem::path> metadataIndexCacheDir(const char* xdgCacheHome,
                                                           const char* home) {
  // A relative XDG_CACHE_HOME is invalid by the XDG rules and is ignored.
  if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
    return std::filesystem::path(xdgCacheHome) / "kel-photos";
  }
  // A null HOME is passed on as nullopt, since a string_view must not be made from a null pointer.
  const std::filesystem::path homeDir =
      system::homeFolder(home == nullptr ? std::nullopt : std::optional<std::string_view>(home));
  if (homeDir.empty()) return std::nullopt;
  return homeDir / ".cache" / "kel-photos";
}

std::filesystem::path indexedLibraryRoot(const std::filesystem::path& libraryRoot) {
  std::error_code error;
  // Resolves links, and accepts a path whose last parts do not exist.
  std::filesystem::path root = std::filesystem::weakly_canonical(libraryRoot, error);
  if (error) root = std::filesystem::absolute(libraryRoot, error).lexically_normal();
  return root;
}

std::string metadataIndexFileName(const std::filesystem::path& indexedRoot) {
  // FNV-1a, 64 bits: stable across builds and machines, unlike std::hash.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Unsigned, so that bytes above 127 are not sign-extended before they enter the hash.
  for (unsigned char byte : indexedRoot.native()) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "library-";
  // Sixteen digits, highest first, leading zeros kept, so all names have the same length.
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  name += ".sqlite";
  return name;
}

// Compares whole path elements, without touching the disk: /a/bc is not within /a/b, while /a/b is
// within itself.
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

}  // namespace kel::folderlib::index
