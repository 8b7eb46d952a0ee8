// Small file helpers shared by the tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel::testing {

// The whole content of a file; empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

// The names in a folder, sorted; none when the folder does not exist.
std::vector<std::string> sortedEntryNames(const std::filesystem::path& folder);

// Writes a file with exactly these bytes, making its missing folders and replacing what was
// there; returns path. Throws when the file cannot be written.
std::filesystem::path writeFile(const std::filesystem::path& path, std::string_view bytes);
std::filesystem::path writeFile(const std::filesystem::path& path,
                                std::span<const std::byte> bytes);

// Sets the modification time of path itself (of a symbolic link, the link's own). Throws on
// failure.
void setModificationTime(const std::filesystem::path& path,
                         std::chrono::sys_time<std::chrono::nanoseconds> time);
// The same in milliseconds since the epoch.
void setModificationTime(const std::filesystem::path& path, long long millisSinceEpoch);

}  // namespace kel::testing
