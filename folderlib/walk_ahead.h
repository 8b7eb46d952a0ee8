// A folder walk that runs on a thread of its own, ahead of the one taking its assets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "folderlib/files/asset_grouping.h"
#include "folderlib/folder_library.h"
#include "folderlib/folder_listing_process.h"
#include "folderlib/shares/mounted_shares.h"

namespace kel::folderlib {

// Gives the assets of a FolderWalk in the same order, with its diagnostics sent to `diagnostics`
// on the taking thread at the same places among the assets. Listing folders and reading file
// status then overlap with whatever the taker does with each asset. The walk runs at most
// `aheadChunks` chunks of `chunkSize` assets ahead, so memory stays bounded.
class WalkAhead {
 public:
  //
  // With `shareStallLimit`, folders reached across a mount point are looked at first: those on
  // shares are listed by a worker of `shareWorker` that is given up after that long without
  // progress (see FolderWalk); without a worker, such folders are given up at once. The worker
  // is started here where a share is mounted, so make this while the process has no other
  // thread.
  WalkAhead(std::filesystem::path root, DiagnosticSink diagnostics, std::size_t chunkSize = 256,
            std::size_t aheadChunks = 4,
            std::optional<std::chrono::milliseconds> shareStallLimit = std::nullopt,
            std::shared_ptr<shares::ShareWorkerOnDemand> shareWorker = nullptr);
  // Stops the walk where it is and waits for its thread.
  ~WalkAhead();
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  // The next asset's files, or nullopt after the last one. Rethrows what stopped the walk.
  std::optional<files::AssetFiles> next();

 private:
  struct Chunk {
    std::vector<std::string> diagnosticsBefore;  // reported before the chunk's assets
    std::vector<files::AssetFiles> assets;
  };

  void run(const std::filesystem::path& root);
  // Queues a chunk, waiting while the walk is far enough ahead. False once stopped.
  bool push(Chunk chunk);

  DiagnosticSink diagnostics_;
  const std::size_t chunkSize_;
  const std::size_t aheadChunks_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> queue_;
  bool finished_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;

  // Only the taking thread touches these.
  Chunk current_;
  std::size_t nextInCurrent_ = 0;

  shares::ShareMounts mounts_;  // read once, before the walk's thread starts
  std::shared_ptr<shares::ShareWorkerOnDemand> shareWorker_;
  std::unique_ptr<FolderListingProcess> shares_;
  // When no thread could start: the root, until the taking thread walks it.
  std::optional<std::filesystem::path> walkHere_;
  bool walkingHere_ = false;
  std::thread thread_;
};

}  // namespace kel::folderlib
