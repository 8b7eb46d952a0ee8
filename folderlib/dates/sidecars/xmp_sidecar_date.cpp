/*
 * Loads an XMP sidecar's text and hands it to xmpCaptureDate, giving nullopt when no text was
 * read.
 */
#include "folderlib/dates/sidecars/xmp_sidecar_date.h"

#include "folderlib/dates/sidecars/sidecar_text.h"

namespace kel::folderlib::sidecars {

std::optional<parsers::WallTime> readXmpSidecarDate(const std::string& path) {
  const auto text = readSidecarText(path);
  if (!text) return std::nullopt;
  return parsers::xmpCaptureDate(*text);
}

}  // namespace kel::folderlib::sidecars
