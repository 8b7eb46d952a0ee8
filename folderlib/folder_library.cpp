#include "folderlib/folder_library.h"

#include "folderlib/folder_photo_library.h"
#include "folderlib/library_root.h"
#include "folderlib/metadata/capture_date.h"

namespace kel::folderlib {

std::unique_ptr<photos::PhotoLibrary> openUserLibrary(DiagnosticSink diagnostics) {
  // Each fetch gets its own reader processes, forked before the library starts any thread.
  DateReaderFactory dateReaders = [] {
    auto readers = std::make_shared<IsolatedDateReaders>(readCaptureDate, 2);
    return CaptureDateBatch(
        [readers](const std::vector<DateRequest>& requests) { return readers->readAll(requests); });
  };
  return std::make_unique<FolderPhotoLibrary>(findLibraryRoot(processEnvironment),
                                              std::move(diagnostics), std::move(dateReaders));
}

}  // namespace kel::folderlib
