#include "system/helper_threads.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kel::system {

HelperThreads::HelperThreads(std::size_t helpers) : helpers_(helpers) {}

HelperThreads::~HelperThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  loopOpened_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void HelperThreads::forEach(std::size_t count, const std::function<void(std::size_t)>& body,
                            std::size_t minimumToShare, std::size_t mostHelpers) {
  std::size_t helpers = std::min({helpers_, mostHelpers, count > 0 ? count - 1 : 0});
  if (count < std::max<std::size_t>(minimumToShare, 2)) helpers = 0;
  try {
    while (threads_.size() < helpers) threads_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    // Where no more threads may be started (a process limit), the loop runs on those there are.
    helpers = threads_.size();
  }
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    body_ = &body;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    seats_ = helpers;
  }
  // Only as many helpers as the loop has seats for are woken.
  for (std::size_t i = 0; i < helpers; ++i) loopOpened_.notify_one();

  std::exception_ptr failure;
  try {
    takeIterations(body, count);
  } catch (...) {
    failure = std::current_exception();
    next_.store(count, std::memory_order_relaxed);  // the helpers take no more
  }
  // Every iteration is taken by now: a helper not yet in the loop would find nothing to do, so
  // the loop closes without waiting for it.
  std::unique_lock lock(mutex_);
  seats_ = 0;
  helpersLeft_.wait(lock, [this] { return inLoop_ == 0; });
  body_ = nullptr;
  if (!failure) failure = failure_;
  failure_ = nullptr;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

void HelperThreads::takeIterations(const std::function<void(std::size_t)>& body,
                                   std::size_t count) {
  for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
       i = next_.fetch_add(1, std::memory_order_relaxed)) {
    body(i);
  }
}

void HelperThreads::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    loopOpened_.wait(lock, [this] { return stopping_ || seats_ > 0; });
    if (stopping_) return;
    --seats_;
    ++inLoop_;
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
    if (--inLoop_ == 0) helpersLeft_.notify_all();
  }
}

}  // namespace kel::system
