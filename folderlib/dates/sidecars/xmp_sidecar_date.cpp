/*
 * Hands the bounded text of an XMP sidecar to the packet search; a failed read gives no date.
 */
#include "folderlib/dates/sidecars/xmp_sidecar_date.h"

#include "folderlib/dates/sidecars/sidecar_text.h"

namespace kel::folderlib {

std::optional<WallTime> readXmpSidecarDate(const std::string& path) {
  const auto text = readSidecarText(path);
  if (!text) return std::nullopt;
  return xmpCaptureDate(*text);
}

}  // namespace kel::folderlib
