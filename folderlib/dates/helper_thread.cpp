/*
 * Splits a loop between the calling thread and one helper that is started on demand. Both draw
 * indices from the counter next_, so the thread with quicker iterations takes more of them. The
 * mutex guards the handover: the caller publishes body and count and raises loop_, the helper
 * works and clears helperBusy_, and the caller waits for that before returning.
 */
#include "folderlib/dates/helper_thread.h"

#include <algorithm>
#include <utility>

namespace kel::folderlib {

HelperThread::~HelperThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HelperThread::forEach(std::size_t count, const std::function<void(std::size_t)>& body,
                           std::size_t minimumToShare) {
  if (count < std::max<std::size_t>(minimumToShare, 2)) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  {
    std::lock_guard lock(mutex_);
    body_ = &body;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    // Set by the caller, not by the waking helper: otherwise the wait below could pass before the
    // helper began, leaving it a dangling body_.
    helperBusy_ = true;
    ++loop_;
  }
  changed_.notify_all();

  std::exception_ptr failure;
  try {
    takeIterations(body, count);
  } catch (...) {
    failure = std::current_exception();
    next_.store(count, std::memory_order_relaxed);  // the helper takes no more
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !helperBusy_; });
  body_ = nullptr;
  // The caller's own exception wins; the helper's is then dropped, so it can't surface in a later
  // loop.
  if (!failure) failure = std::exchange(failure_, nullptr);
  failure_ = nullptr;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

void HelperThread::takeIterations(const std::function<void(std::size_t)>& body, std::size_t count) {
  for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
       i = next_.fetch_add(1, std::memory_order_relaxed)) {
    body(i);
  }
}

void HelperThread::run() {
  std::uint64_t done = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    // Comparing with done stops a second run of the same loop, and a thread that starts after
    // loop_ was raised still sees its first loop.
    changed_.wait(lock, [&] { return stopping_ || loop_ != done; });
    if (stopping_) return;
    done = loop_;
    const auto* body = body_;
    const std::size_t count = count_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      takeIterations(*body, count);
    } catch (...) {
      failure = std::current_exception();
      next_.store(count, std::memory_order_relaxed);
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
    helperBusy_ = false;
    changed_.notify_all();
  }
}

}  // namespace kel::folderlib
