#include "folderlib/walk_ahead.h"

#include <system_error>
#include <utility>

#include "folderlib/folder_walk.h"
#include "folderlib/shares/mounted_shares.h"

namespace kel::folderlib {

WalkAhead::WalkAhead(std::filesystem::path root, DiagnosticSink diagnostics, std::size_t chunkSize,
                     std::size_t aheadChunks,
                     std::optional<std::chrono::milliseconds> shareStallLimit,
                     std::shared_ptr<shares::ShareWorkerOnDemand> shareWorker)
    : diagnostics_(std::move(diagnostics)),
      chunkSize_(std::max<std::size_t>(chunkSize, 1)),
      aheadChunks_(std::max<std::size_t>(aheadChunks, 1)),
      mounts_(shareStallLimit ? shares::shareMounts() : shares::ShareMounts::unknown()),
      shareWorker_(std::move(shareWorker)),
      // Also where no share is mounted yet: one mounted during the walk (an automount point
      // reached, a FUSE mount made meanwhile) is then met at the mount point, and given up
      // within the limit.
      shares_(shareStallLimit ? std::make_unique<FolderListingProcess>(
                                    shareWorker_ && mounts_.any() ? shareWorker_->get() : nullptr,
                                    *shareStallLimit)
                              : nullptr) {
  try {
    thread_ = std::thread([this, root] { run(root); });
  } catch (const std::system_error&) {
    // Where no thread may start (a process limit), the taking thread walks the whole library
    // at its first asset: the same assets, without the overlap.
    walkHere_ = std::move(root);
  }
}

WalkAhead::~WalkAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<files::AssetFiles> WalkAhead::next() {
  if (walkHere_) {
    walkingHere_ = true;
    run(*std::exchange(walkHere_, std::nullopt));
  }
  while (nextInCurrent_ == current_.assets.size()) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || finished_; });
      if (queue_.empty()) {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return std::nullopt;
      }
      current_ = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();
    nextInCurrent_ = 0;
    if (diagnostics_) {
      for (const auto& line : current_.diagnosticsBefore) diagnostics_(line);
    }
  }
  return std::move(current_.assets[nextInCurrent_++]);
}

void WalkAhead::run(const std::filesystem::path& root) {
  try {
    Chunk chunk;
    bool stopped = false;
    // A diagnostic closes the chunk before it, so it is reported between the same assets as in
    // a walk on one thread.
    FolderWalk walk(
        root,
        [&](std::string_view line) {
          if (!chunk.assets.empty()) stopped = stopped || !push(std::exchange(chunk, Chunk{}));
          chunk.diagnosticsBefore.emplace_back(line);
        },
        shares_.get(), mounts_);
    while (!stopped) {
      auto asset = walk.next();
      if (!asset) break;
      chunk.assets.push_back(std::move(*asset));
      if (chunk.assets.size() == chunkSize_) stopped = !push(std::exchange(chunk, Chunk{}));
    }
    // Sends the last, partly filled chunk, or diagnostics that no asset followed.
    if (!stopped && (!chunk.assets.empty() || !chunk.diagnosticsBefore.empty())) {
      push(std::move(chunk));
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

bool WalkAhead::push(Chunk chunk) {
  {
    std::unique_lock lock(mutex_);
    // A walk on the taking thread runs to its end before the first asset is taken.
    changed_.wait(lock,
                  [this] { return stopping_ || queue_.size() < aheadChunks_ || walkingHere_; });
    if (stopping_) return false;
    queue_.push_back(std::move(chunk));
  }
  changed_.notify_all();
  return true;
}

}  // namespace kel::folderlib
