/*
 * Gives the default lookup: one empty answer per file, so nothing counts as known beforehand.
 */
#include "folderlib/dates/file_date_source.h"

namespace kel::folderlib {

std::vector<std::optional<CaptureAnswer>> FileDateSource::known(
    const std::vector<FileToDate>& files) {
  return std::vector<std::optional<CaptureAnswer>>(files.size());
}

}  // namespace kel::folderlib
