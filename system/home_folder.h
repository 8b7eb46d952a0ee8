// The user's home folder, found by one rule wherever the tool needs it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kel::system {

// HOME when it is an absolute path; otherwise (unset, empty or relative, which would make every
// path below it depend on the working directory) the home folder of the process's user in the
// user database when that is absolute; empty when neither is.
std::filesystem::path homeFolder();

// The same rule on a given value of HOME (nullopt: unset).
std::filesystem::path homeFolder(std::optional<std::string_view> homeVariable);

}  // namespace kel::system
