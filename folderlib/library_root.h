// Where the user's pictures folder is, by the XDG user directory convention.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kel::folderlib {

// Looks up one environment variable; nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's real environment.
std::optional<std::string> processEnvironment(const std::string& name);

// The XDG_PICTURES_DIR value of a user-dirs.dirs file's text, with $HOME expanded and quotes
// removed; nullopt when the file sets none or sets a value that is neither absolute nor
// relative to $HOME.
std::optional<std::filesystem::path> picturesDirFromUserDirs(std::string_view text,
                                                             const std::filesystem::path& home);

// The library root: XDG_PICTURES_DIR when absolute, else the user-dirs.dirs entry, else
// $HOME/Pictures (the account's home when HOME is unset). Never the home folder itself. Empty
// when no home folder can be found at all.
std::filesystem::path findLibraryRoot(const EnvironmentLookup& environment);

}  // namespace kel::folderlib
