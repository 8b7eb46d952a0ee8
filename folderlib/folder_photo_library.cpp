/*
 * Serves a folder of pictures through the photo library interface. Fetches return cursors: a walk
 * is left to FetchCursor, while a lookup by identifier finds its assets before it returns. Access
 * requests and exports run on threads that startThread keeps in threads_ until the destructor
 * joins them, and they report through callbacks. Where a path may reach a share, the share worker
 * is started on the calling thread before the new thread begins.
 */
#include "folderlib/folder_photo_library.h"

#include <deque>
#include <system_error>

#include "folderlib/asset_lookup.h"
#include "folderlib/authorization.h"
#include "folderlib/dates/asset_dates.h"
#include "folderlib/dates/creation_date.h"
#include "folderlib/resource_transfer.h"
#include "folderlib/shares/mounted_shares.h"
#include "system/system_error_text.h"

namespace kel::folderlib {

namespace {

// Hands out assets found beforehand, then null on each further call. The failure is fixed at
// construction and can stand beside assets that were found, so an empty end alone does not tell
// whether the lookup succeeded.
class ListCursor : public photos::AssetCursor {
 public:
  ListCursor(std::deque<photos::AssetRef> assets, std::optional<photos::PlatformError> failure)
      : assets_(std::move(assets)), failure_(std::move(failure)) {}
  photos::AssetRef next() override {
    if (assets_.empty()) return nullptr;
    auto asset = std::move(assets_.front());
    assets_.pop_front();
    return asset;
  }
  std::optional<photos::PlatformError> failure() const override { return failure_; }

 private:
  std::deque<photos::AssetRef> assets_;
  std::optional<photos::PlatformError> failure_;
};

}  // namespace

FolderPhotoLibrary::FolderPhotoLibrary(std::filesystem::path root, DiagnosticSink diagnostics,
                                       dates::DateSourcePerFetch dateSources,
                                       shares::ShareLimits limits,
                                       std::shared_ptr<shares::ShareWorkerOnDemand> shareWorker)
    : root_(std::move(root)),
      diagnostics_(std::move(diagnostics)),
      dateSources_(std::move(dateSources)),
      limits_(limits),
      shareWorker_(std::move(shareWorker)) {}

// Callbacks run on these threads, so the joins last until they have returned. The library must not
// be destroyed from inside one, as that thread would then join itself.
FolderPhotoLibrary::~FolderPhotoLibrary() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threadsMutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

photos::AuthorizationStatus FolderPhotoLibrary::authorizationStatus(photos::AccessLevel) {
  return authorizationStatusOf(root_, limits_.folderStall, shareWorker_.get());
}

void FolderPhotoLibrary::requestAuthorization(
    photos::AccessLevel, std::function<void(photos::AuthorizationStatus)> handler) {
  // Started here, before the thread, where the root may need the share worker.
  const auto mounts = shares::shareMounts();
  if (shareWorker_ && mounts.any() &&
      !shares::reachesOnlyLocalFileSystems(root_.native(), mounts)) {
    // Called only for its effect: the thread below gets the same shareWorker_ object, not this
    // result.
    shareWorker_->get();
  }
  // The thread works on copies and uses no member of the library.
  startThread([root = root_, handler = std::move(handler), stall = limits_.folderStall,
               worker = shareWorker_] { handler(requestAccessTo(root, stall, worker.get())); });
}

std::unique_ptr<photos::AssetCursor> FolderPhotoLibrary::fetchAssets(
    const photos::FetchOptions& options) {
  return std::make_unique<FetchCursor>(root_, diagnostics_,
                                       dateSources_(dates::DateUse::libraryWalk), options.predicate,
                                       256, limits_.folderStall, shareWorker_);
}

// Assets come in the order of the identifiers. One that matches nothing is left out rather than
// given as null, so the cursor may hold fewer assets than were asked for, and an identifier given
// twice is looked up twice.
std::unique_ptr<photos::AssetCursor> FolderPhotoLibrary::fetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& localIdentifiers) {
  std::deque<photos::AssetRef> found;
  std::optional<photos::PlatformError> failure;
  for (const auto& identifier : localIdentifiers) {
    auto [files, error] =
        findAssetFilesWithin(root_, identifier, limits_.exportStall, shareWorker_.get());
    // Only the first error is kept, and the loop goes on, so one failed lookup does not cost the
    // caller the other assets.
    if (error != 0 && !failure) {
      failure =
          photos::PlatformError{photos::kPosixErrorDomain, error, system::systemErrorText(error)};
    }
    if (!files) continue;
    // Its files in the order the listing gave them, which the index remembers.
    if (files::hasSeveralOfAKind(*files)) {
      // A photo with its movie, such as IMG_1.JPG and IMG_1.MOV, has one file of each kind and
      // needs no date source here.
      const auto order = dateSources_(dates::DateUse::assetOrder);
      files::orderByJoining(*files,
                            [&order](const files::AssetFiles& owner, const files::FileEntry& file) {
                              return order->joinedNs(files::relativePathOf(owner, file), file.info);
                            });
    }
    // The capture date is read only if asked for, so export never runs a metadata parser.
    auto creation = [root = root_, files = *files, sources = dateSources_] {
      // The closure owns copies of all it needs, so it does not depend on the library. It passes a
      // list of one asset, and the front of the result is that asset's date.
      parsers::LocalTimeZone zone;
      return dates::creationDates(*sources(dates::DateUse::singleAssets), root, {files}, zone)
          .front();
    };
    found.push_back(std::make_shared<FolderAsset>(root_, *files, std::move(creation),
                                                  dates::modificationDateOf(*files)));
  }
  return std::make_unique<ListCursor>(std::move(found), std::move(failure));
}

void FolderPhotoLibrary::writeResourceData(const photos::ResourceRef& resource,
                                           const std::filesystem::path& destination,
                                           const photos::ResourceRequestOptions& options,
                                           photos::CompletionHandler completion) {
  // Null for a resource of another class. That is reported through completion on the thread, like
  // the outcome of a transfer, not by the call itself.
  auto file = std::dynamic_pointer_cast<const FolderResource>(resource);
  // Started here, before the thread, where the source may need the share worker.
  if (const auto mounts = shares::shareMounts();
      file && shareWorker_ && mounts.any() &&
      !shares::reachesOnlyLocalFileSystems(file->path().native(), mounts)) {
    shareWorker_->get();
  }
  startThread([file = std::move(file), destination, progress = options.progressHandler,
               completion = std::move(completion), stall = limits_.exportStall,
               worker = shareWorker_] {
    if (!file) {
      completion(photos::PlatformError{photos::kPhotosErrorDomain, photos::kErrorInvalidResource,
                                       "The resource does not belong to this library"});
      return;
    }
    completion(transferFile(file->path(), destination, progress, CopyMethod::fastest,
                            system::TemporaryKind::unnamedWhereSupported, stall, worker.get()));
  });
}

void FolderPhotoLibrary::startThread(std::function<void()> work) {
  {
    // The lock ends with this block, before the fallback call below, so work done on the calling
    // thread may itself call startThread without blocking on the mutex.
    std::lock_guard lock(threadsMutex_);
    try {
      // Passes a copy: if the thread cannot start, work must still be whole for the fallback.
      threads_.emplace_back(work);
      return;
    } catch (const std::system_error&) {
    }
  }
  // Where no thread may start (a process limit), the work is done before this returns.
  work();
}

}  // namespace kel::folderlib
