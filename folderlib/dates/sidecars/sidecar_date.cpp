#include "folderlib/dates/sidecars/sidecar_date.h"

#include "folderlib/dates/sidecars/takeout_sidecar.h"
#include "folderlib/dates/sidecars/xmp_sidecar_date.h"

namespace kel::folderlib {
namespace {

bool endsWithIgnoringCase(std::string_view text, std::string_view lowerSuffix) {
  if (text.size() < lowerSuffix.size()) return false;
  const auto tail = text.substr(text.size() - lowerSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c =
        tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

}  // namespace

SidecarFormat sidecarFormatOf(std::string_view name) {
  if (endsWithIgnoringCase(name, ".xmp")) return SidecarFormat::xmp;
  if (endsWithIgnoringCase(name, ".json")) return SidecarFormat::takeout;
  return SidecarFormat::none;
}

std::optional<WallTime> readSidecarDate(const std::string& path, SidecarFormat format) {
  switch (format) {
    case SidecarFormat::xmp:
      return readXmpSidecarDate(path);
    case SidecarFormat::takeout:
      return readTakeoutSidecarDate(path);
    case SidecarFormat::none:
      break;
  }
  return std::nullopt;
}

}  // namespace kel::folderlib
