// Small file helpers shared by the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kel::testing {

// The whole content of a file; empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

// The names in a folder, sorted; none when the folder does not exist.
std::vector<std::string> sortedEntryNames(const std::filesystem::path& folder);

}  // namespace kel::testing
