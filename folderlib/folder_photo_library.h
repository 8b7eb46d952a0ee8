// The photo library interface over a folder of pictures.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "folderlib/asset_fetch.h"
#include "folderlib/folder_library.h"
#include "folderlib/shares/share_limits.h"
#include "folderlib/shares/share_worker.h"
#include "photos/photo_library.h"

namespace kel::folderlib {

class FolderPhotoLibrary : public photos::PhotoLibrary {
 public:
  FolderPhotoLibrary(std::filesystem::path root, DiagnosticSink diagnostics,
                     dates::DateSourcePerFetch dateSources, shares::ShareLimits limits = {},
                     std::shared_ptr<shares::ShareWorkerOnDemand> shareWorker = nullptr);
  // Waits for every thread the library started.
  ~FolderPhotoLibrary() override;

  photos::AuthorizationStatus authorizationStatus(photos::AccessLevel level) override;
  void requestAuthorization(photos::AccessLevel level,
                            std::function<void(photos::AuthorizationStatus)> handler) override;
  std::unique_ptr<photos::AssetCursor> fetchAssets(const photos::FetchOptions& options) override;
  std::unique_ptr<photos::AssetCursor> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& localIdentifiers) override;
  void writeResourceData(const photos::ResourceRef& resource,
                         const std::filesystem::path& destination,
                         const photos::ResourceRequestOptions& options,
                         photos::CompletionHandler completion) override;

 private:
  // The destructor joins the new thread. An exception that leaves `work` ends the program, as with
  // any std::thread.
  void startThread(std::function<void()> work);

  std::filesystem::path root_;
  DiagnosticSink diagnostics_;
  dates::DateSourcePerFetch dateSources_;
  shares::ShareLimits limits_;
  // Makes the calls that may stall on a share; none when no share was mounted at the start.
  std::shared_ptr<shares::ShareWorkerOnDemand> shareWorker_;
  // Guards threads_ alone; the other members are not changed after construction.
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};

}  // namespace kel::folderlib
