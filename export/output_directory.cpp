/*
 * Turns the output directory operand into an absolute path without redundant segments and creates
 * its folders. A failure comes back as text beside an empty path.
 */
#include "export/output_directory.h"

#include <system_error>

#include "system/long_path.h"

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
    // Leading, doubled and trailing slashes give empty segments, dropped here along with ".":
    // "/a//./b/" becomes "/a/b". A ".." is copied like a name.
    if (!segment.empty() && segment != ".") {
      result += '/';
      result += segment;
    }
    start = end + 1;
  }
  return result.empty() ? std::filesystem::path("/") : std::filesystem::path(result);
}

}  // namespace

OutputDirectory createOutputDirectory(std::string_view outDir) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(outDir), error);
  if (error) return {std::nullopt, error.message()};
  auto path = withoutDotSegments(absolute);
  // Folder by folder, each relative to the one above, so that paths longer than PATH_MAX work.
  if (const int created = system::createDirectories(path.native()); created != 0) {
    // The nonzero result is an errno value, which the generic category turns into its description.
    return {std::nullopt, std::generic_category().message(created)};
  }
  return {std::move(path), {}};
}

}  // namespace kel::exporting
