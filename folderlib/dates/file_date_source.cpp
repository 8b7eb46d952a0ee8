/*
 * The default for a source with no memory: each file is notRead, so firstDatedFiles reads it when
 * its turn comes.
 */
#include "folderlib/dates/file_date_source.h"

namespace kel::folderlib::dates {

std::vector<parsers::DateAnswer<parsers::CaptureTime>> FileDateSource::known(
    const std::vector<FileToDate>& files) {
  return std::vector(files.size(), parsers::DateAnswer<parsers::CaptureTime>::unknown(
                                       parsers::UnknownDate::notRead));
}

}  // namespace kel::folderlib::dates
