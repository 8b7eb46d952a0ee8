// Quick dates only for files this process may read itself: those on file systems whose reads
// cannot stall for good.
#pragma once

#include <memory>

#include "folderlib/dates/quick_date_source.h"
#include "folderlib/shares/local_file_systems.h"

namespace kel::folderlib::dates {

// `quick` for files on local file systems; elsewhere unanswered without reading, which leaves
// the file to the reader processes. Safe to call from several threads when `quick` is.
QuickDateFunction onLocalFileSystemsOnly(QuickDateFunction quick,
                                         std::shared_ptr<shares::LocalFileSystems> local);

}  // namespace kel::folderlib::dates
