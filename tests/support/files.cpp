/*
 * Reads, lists, writes and back-dates files for tests, passing bytes through unchanged because the
 * streams are opened in binary mode. Both writing overloads end in the string_view one, and both
 * time overloads end in the nanosecond one, so error handling sits in one place for each pair.
 * Writing and time setting throw on failure, while reading and listing give an empty result for a
 * missing path.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kel::testing {

std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> sortedEntryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path writeFile(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a failure that shows only then, such as a full disk, is
  // still seen by the check below.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::filesystem::path writeFile(const std::filesystem::path& path,
                                std::span<const std::byte> bytes) {
  return writeFile(path,
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void setModificationTime(const std::filesystem::path& path,
                         std::chrono::sys_time<std::chrono::nanoseconds> time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  // Rounding down keeps the nanosecond part in 0 to 999999999 before the epoch too: -1 ms becomes
  // -1 s plus 999000000 ns.
  const auto whole = floor<seconds>(since);
  timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(whole.count());
  times[1].tv_nsec = static_cast<long>((since - whole).count());
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

void setModificationTime(const std::filesystem::path& path, long long millisSinceEpoch) {
  setModificationTime(path, std::chrono::sys_time<std::chrono::milliseconds>(
                                std::chrono::milliseconds(millisSinceEpoch)));
}

}  // namespace kel::testing
