#include "folderlib/folder_library.h"

#include "folderlib/folder_photo_library.h"
#include "folderlib/index/metadata_index.h"
#include "folderlib/indexed_date_source.h"
#include "folderlib/library_root.h"
#include "folderlib/metadata/capture_date.h"

namespace kel::folderlib {

namespace {

// Capture dates read by reader processes, so a file that crashes or hangs a parser costs only
// its own date.
class IsolatedDateSource : public CaptureDateSource {
 public:
  IsolatedDateSource() {
    try {
      readers_ = std::make_unique<IsolatedDateReaders>(readCaptureDate, 2);
    } catch (...) {
      // Without reader processes every asset keeps its files' dates; parsing here is unsafe.
    }
  }

  std::vector<std::optional<photos::Instant>> read(const std::vector<DatedFile>& files) override {
    std::vector<std::optional<photos::Instant>> dates(files.size());
    if (!readers_) return dates;
    std::vector<DateRequest> requests;
    requests.reserve(files.size());
    for (const auto& file : files) requests.push_back(DateRequest{file.path, file.kind});
    try {
      dates = readers_->readAll(requests);
    } catch (...) {
    }
    return dates;
  }

 private:
  std::unique_ptr<IsolatedDateReaders> readers_;
};

}  // namespace

std::unique_ptr<photos::PhotoLibrary> openUserLibrary(DiagnosticSink diagnostics) {
  auto root = findLibraryRoot(processEnvironment);
  auto dateSources = [root](DateUse use) -> std::unique_ptr<CaptureDateSource> {
    auto readers = std::make_unique<IsolatedDateSource>();
    if (use == DateUse::singleAssets) return readers;
    // Opened after the readers are forked; the index is not safe to carry into a fork.
    return std::make_unique<IndexedDateSource>(std::move(readers),
                                               MetadataIndex::openForLibrary(root));
  };
  return std::make_unique<FolderPhotoLibrary>(std::move(root), std::move(diagnostics),
                                              std::move(dateSources));
}

}  // namespace kel::folderlib
