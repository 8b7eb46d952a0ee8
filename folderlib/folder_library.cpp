#include "folderlib/folder_library.h"

#include <malloc.h>
#include <unistd.h>

#include "folderlib/folder_photo_library.h"
#include "folderlib/index/metadata_index.h"
#include "folderlib/indexed_date_source.h"
#include "folderlib/library_root.h"
#include "folderlib/metadata/capture_date.h"
#include "folderlib/metadata/quick_capture_date.h"
#include "folderlib/quick_date_source.h"

namespace kel::folderlib {

namespace {

// kel-photos-reader, at its place relative to this program.
std::filesystem::path readerProgram() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path() / KEL_READER_DIR_FROM_BIN / "kel-photos-reader";
}

// Capture dates read by reader processes, so a file that crashes or hangs a parser costs only
// its own date.
class IsolatedDateSource : public CaptureDateSource {
 public:
  IsolatedDateSource() {
    const auto program = readerProgram();
    // Without its reader program the tool is not installed whole; no reader could start.
    if (program.empty() || access(program.c_str(), X_OK) != 0) return;
    try {
      readers_ = std::make_unique<IsolatedDateReaders>(program, 2);
    } catch (...) {
      // Without reader processes every asset keeps its files' dates; parsing here is unsafe.
    }
  }

  std::vector<CaptureAnswer> read(const std::vector<DatedFile>& files) override {
    // Unread files keep their files' dates this time and are read again next time.
    std::vector<CaptureAnswer> answers(files.size(), CaptureAnswer{std::nullopt, false});
    if (!readers_) return answers;
    std::vector<DateRequest> requests;
    requests.reserve(files.size());
    for (const auto& file : files) requests.push_back(DateRequest{file.path, file.kind});
    try {
      std::vector<bool> settled;
      const auto dates = readers_->readAll(requests, &settled);
      for (std::size_t i = 0; i < answers.size() && i < dates.size(); ++i) {
        answers[i] = {dates[i], i < settled.size() && settled[i]};
      }
    } catch (...) {
    }
    return answers;
  }

 private:
  std::unique_ptr<IsolatedDateReaders> readers_;
};

}  // namespace

std::unique_ptr<photos::PhotoLibrary> openUserLibrary(DiagnosticSink diagnostics) {
  // A walk allocates and frees each folder's listing in turn; giving the top of the heap back
  // to the system after every folder and taking it again costs more than keeping it.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  auto root = findLibraryRoot(processEnvironment);
  // The reader processes start at the first file the quick reader cannot answer, so a run
  // answered by the index and the quick reader starts none. They are started from the thread
  // that takes the assets, which outlives them (they end with the thread that started them). The
  // index may be open by then; the reader program inherits none of the tool's descriptors.
  auto dateSources = [root](DateUse use) -> std::unique_ptr<CaptureDateSource> {
    auto dates = std::make_unique<QuickFirstDateSource>(
        quickCaptureDateOf, [] { return std::make_unique<IsolatedDateSource>(); });
    if (use == DateUse::singleAssets) return dates;
    return std::make_unique<IndexedDateSource>(std::move(dates),
                                               MetadataIndex::openForLibrary(root));
  };
  return std::make_unique<FolderPhotoLibrary>(std::move(root), std::move(diagnostics),
                                              std::move(dateSources));
}

}  // namespace kel::folderlib
