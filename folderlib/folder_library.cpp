#include "folderlib/folder_library.h"

#include <malloc.h>

#include "folderlib/dates/index/metadata_index.h"
#include "folderlib/dates/indexed_date_source.h"
#include "folderlib/dates/isolated_date_source.h"
#include "folderlib/dates/quick_date_source.h"
#include "folderlib/folder_photo_library.h"
#include "folderlib/library_root.h"

namespace kel::folderlib {

namespace {

// kel-photos-reader, at its place relative to this program.
std::filesystem::path readerProgram() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path() / KEL_READER_DIR_FROM_BIN / "kel-photos-reader";
}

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
  auto dateSources = [root](DateUse use) -> std::unique_ptr<FileDateSource> {
    auto dates = std::make_unique<QuickFirstDateSource>(
        quickCaptureDateOf, [] { return std::make_unique<IsolatedDateSource>(readerProgram()); });
    if (use == DateUse::singleAssets) return dates;
    return std::make_unique<IndexedDateSource>(std::move(dates),
                                               MetadataIndex::openForLibrary(root));
  };
  return std::make_unique<FolderPhotoLibrary>(std::move(root), std::move(diagnostics),
                                              std::move(dateSources));
}

}  // namespace kel::folderlib
