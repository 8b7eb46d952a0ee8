/*
 * Wraps a quick date function so that it runs only for files on devices reported as local; others
 * come back undetermined without calling it.
 */
#include "folderlib/dates/local_quick_dates.h"

#include <utility>

namespace kel::folderlib::dates {

QuickDateFunction onLocalFileSystemsOnly(QuickDateFunction quick,
                                         std::shared_ptr<shares::LocalFileSystems> local) {
  // The copied shared_ptr keeps the lookup alive as long as the returned function.
  return [local, quick = std::move(quick)](const FileToDate& file) {
    if (!local->holds(file.info.device, file.path))
      return parsers::DateAnswer<parsers::CaptureTime>::undetermined();
    return quick(file);
  };
}

}  // namespace kel::folderlib::dates
