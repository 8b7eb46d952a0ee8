#include "folderlib/folder_library.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>

#include "folderlib/asset_lookup.h"
#include "folderlib/authorization.h"
#include "folderlib/dates/index/index_location.h"
#include "folderlib/dates/index/metadata_index.h"
#include "folderlib/dates/indexed_date_source.h"
#include "folderlib/dates/isolated_date_source.h"
#include "folderlib/dates/local_quick_dates.h"
#include "folderlib/dates/quick_date_source.h"
#include "folderlib/folder_listing_process.h"
#include "folderlib/folder_photo_library.h"
#include "folderlib/library_root.h"
#include "folderlib/resource_transfer.h"
#include "folderlib/shares/mounted_shares.h"
#include "folderlib/shares/share_worker.h"

namespace kel::folderlib {

namespace {

// kel-photos-reader, at its place relative to this program.
std::filesystem::path readerProgram() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path() / KEL_READER_DIR_FROM_BIN / "kel-photos-reader").lexically_normal();
}

constexpr char kResolveRootCall = 'R';

// Every call the share worker answers.
shares::ShareCalls shareCalls() {
  shares::ShareCalls calls = {{kResolveRootCall, [](int socket) {
                                 const auto request = shares::receiveCall(socket);
                                 if (!request) ::_exit(0);
                                 index::indexedLibraryRoot(request->bytes);
                                 shares::sendResult(socket, {});
                               }}};
  for (auto more : {folderListingCalls(), accessCalls(), assetLookupCalls(),
                    resourceTransferCalls(), shares::fileSystemCalls()}) {
    calls.merge(more);
  }
  return calls;
}

// Whether the index may be opened for the library at `root`: opening it resolves the root's
// path, which on a share that stopped answering never returns. Unless the root is reached over
// local file systems only, the path is resolved first by the share worker, for at most `stall`;
// a root that does not answer, or that no worker can look at, is walked without the index, and
// the walk gives it up within the same limit.
bool rootAnswers(const std::filesystem::path& root, std::chrono::milliseconds stall,
                 shares::ShareWorkerOnDemand& workers) {
  const auto mounts = shares::shareMounts();
  if (!mounts.any() || shares::reachesOnlyLocalFileSystems(root.native(), mounts)) return true;
  auto* worker = workers.get();
  if (worker == nullptr) return false;
  const auto answer = worker->call(kResolveRootCall, root.native(), {}, stall);
  return answer.error != ETIMEDOUT && answer.error != EAGAIN;
}

}  // namespace

std::unique_ptr<photos::PhotoLibrary> openUserLibrary(DiagnosticSink diagnostics) {
  // A walk allocates and frees each folder's listing in turn; giving the top of the heap back
  // to the system after every folder and taking it again costs more than keeping it.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  auto root = findLibraryRoot(processEnvironment);
  const auto limits = shares::shareLimitsFrom(processEnvironment);
  // Every call that may stall on a share goes to the share worker, a fork of this process made
  // at the first call that needs it, while the process runs one thread: a run that meets no
  // share (a library on local disks, whatever else is mounted) forks nothing. When none can
  // start (a process limit), what is on a share is given up, and said so, at once.
  auto workers = std::make_shared<shares::ShareWorkerOnDemand>(shareCalls());
  // The reader processes start at the first file the quick reader cannot answer, so a run
  // answered by the index and the quick reader starts none. They are started from the thread
  // that takes the assets, which outlives them (they end with the thread that started them). The
  // index may be open by then; the reader program inherits none of the tool's descriptors.
  //
  // Only files on local file systems are read in this process: a read on a network share or a
  // FUSE folder may never return, and a thread stuck there keeps the process from ending, so
  // those go to the reader processes, which are abandoned after their time limit.
  auto dateSources = [root, diagnostics, limits,
                      workers](dates::DateUse use) -> std::unique_ptr<dates::FileDateSource> {
    auto local = std::make_shared<shares::LocalFileSystems>(limits.folderStall, workers);
    auto onShare = [local](const dates::FileToDate& file) {
      return !local->holds(file.info.device, file.path);
    };
    // The reader program starts loading when the first batch holding a file on a share is looked
    // up in the index, so it is ready if one of them must be read.
    auto dates = std::make_unique<dates::QuickFirstDateSource>(
        dates::onLocalFileSystemsOnly(dates::quickCaptureDateOf, local),
        [diagnostics, onShare] {
          return std::make_unique<dates::IsolatedDateSource>(readerProgram(), diagnostics, onShare);
        },
        dates::diskBlocksReadByThisThread, onShare);
    if (use == dates::DateUse::singleAssets || !rootAnswers(root, limits.folderStall, *workers)) {
      return dates;
    }
    return std::make_unique<dates::IndexedDateSource>(std::move(dates),
                                                      index::MetadataIndex::openForLibrary(root));
  };
  return std::make_unique<FolderPhotoLibrary>(std::move(root), std::move(diagnostics),
                                              std::move(dateSources), limits, std::move(workers));
}

}  // namespace kel::folderlib
