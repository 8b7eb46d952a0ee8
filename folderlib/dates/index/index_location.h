// Where the metadata index of a library lives: the user's cache folder, one file per library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kel::folderlib::index {

// `${XDG_CACHE_HOME}/kel-photos` when XDG_CACHE_HOME is an absolute path, else
// `<home>/.cache/kel-photos` with the home folder of system::homeFolder (HOME when absolute, else
// the user database's); nullopt when no home is known either.
std::optional<std::filesystem::path> metadataIndexCacheDir();

// The same rule on given values; null or empty means unset.
std::optional<std::filesystem::path> metadataIndexCacheDir(const char* xdgCacheHome,
                                                           const char* home);

// The library root as the index identifies it: absolute, symbolic links resolved where they exist.
std::filesystem::path indexedLibraryRoot(const std::filesystem::path& libraryRoot);

// The index file's name for a library root given by indexedLibraryRoot: a hash of its bytes, so
// each library has its own file (the root is also stored inside and checked).
std::string metadataIndexFileName(const std::filesystem::path& indexedRoot);

// True when `path` is `root` or lies below it, compared by path components.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kel::folderlib::index
