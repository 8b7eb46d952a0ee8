#include "folderlib/dates/file_date_source.h"

namespace kel::folderlib {

std::vector<DateAnswer<CaptureTime>> FileDateSource::known(const std::vector<FileToDate>& files) {
  return std::vector(files.size(), DateAnswer<CaptureTime>::unknown(UnknownDate::notRead));
}

}  // namespace kel::folderlib
