/*
 * Picks a sidecar's format from its file name and its date reader from that format; the result of
 * sidecarFormatOf is what readSidecarDate switches on.
 */
#include "folderlib/dates/sidecars/sidecar_date.h"

#include "folderlib/dates/sidecars/takeout_sidecar.h"
#include "folderlib/dates/sidecars/xmp_sidecar_date.h"

namespace kel::folderlib::sidecars {
parsers::SidecarFormat sidecarFormatOf(std::string_view name) {
  const parsers::MediaFormat* format = parsers::mediaFormatOf(name);
  // A name with no known media format gives null here and so counts as none.
  return format ? format->sidecar : parsers::SidecarFormat::none;
}

std::optional<parsers::WallTime> readSidecarDate(const std::string& path,
                                                 parsers::SidecarFormat format) {
  switch (format) {
    case parsers::SidecarFormat::xmp:
      return readXmpSidecarDate(path);
    case parsers::SidecarFormat::takeout:
      return readTakeoutSidecarDate(path);
    case parsers::SidecarFormat::none:
      break;
  }
  return std::nullopt;
}

}  // namespace kel::folderlib::sidecars
