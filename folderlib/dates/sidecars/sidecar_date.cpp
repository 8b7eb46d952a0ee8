/*
 * Picks a sidecar's reader: the name's extension gives the format, and the format gives the
 * function that opens and searches the file.
 */
#include "folderlib/dates/sidecars/sidecar_date.h"

#include "folderlib/dates/sidecars/takeout_sidecar.h"
#include "folderlib/dates/sidecars/xmp_sidecar_date.h"

namespace kel::folderlib {
SidecarFormat sidecarFormatOf(std::string_view name) {
  const MediaFormat* format = mediaFormatOf(name);
  return format ? format->sidecar : SidecarFormat::none;
}

std::optional<WallTime> readSidecarDate(const std::string& path, SidecarFormat format) {
  switch (format) {
    case SidecarFormat::xmp:
      return readXmpSidecarDate(path);
    case SidecarFormat::takeout:
      return readTakeoutSidecarDate(path);
    case SidecarFormat::none:
      // Ends in the nullopt below without touching the file.
      break;
  }
  return std::nullopt;
}

}  // namespace kel::folderlib
