#include "export/output_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kel::exporting {

namespace {

std::filesystem::path withoutDotSegments(const std::filesystem::path& absolute) {
  const std::string text = absolute.string();
  std::string result;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view segment(text.data() + start, end - start);
    if (!segment.empty() && segment != ".") {
      result += '/';
      result += segment;
    }
    start = end + 1;
  }
  return result.empty() ? std::filesystem::path("/") : std::filesystem::path(result);
}

// Opens, and where missing creates, each folder of path (absolute, without "." segments) from
// the root down, each relative to the one above, so that paths longer than PATH_MAX work as
// well. Returns 0 or an errno value.
int createDirectories(const std::string& path) {
  int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  int error = 0;
  std::size_t start = 1;
  while (error == 0 && start < path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    start = end + 1;
    int next = ::openat(folder, segment.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // EEXIST: another process made it in the meantime.
      if (::mkdirat(folder, segment.c_str(), 0777) == 0 || errno == EEXIST) {
        next = ::openat(folder, segment.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      }
    }
    if (next < 0) error = errno;
    ::close(folder);
    folder = next;
  }
  if (folder >= 0) ::close(folder);
  return error;
}

}  // namespace

OutputDirectory createOutputDirectory(std::string_view outDir) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(outDir), error);
  if (error) return {std::nullopt, error.message()};
  auto path = withoutDotSegments(absolute);
  if (const int created = createDirectories(path.native()); created != 0) {
    return {std::nullopt, std::generic_category().message(created)};
  }
  return {std::move(path), {}};
}

}  // namespace kel::exporting
