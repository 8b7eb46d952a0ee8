// Helper threads that take their share of a loop's iterations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kel::system {

// Runs loops on the calling thread and up to `helpers` helper threads, which are started as
// loops first need them and ended by the destructor. One loop at a time, from one thread.
class HelperThreads {
 public:
  explicit HelperThreads(std::size_t helpers);
  ~HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // Calls body(i) once for each i in [0, count), in no set order, and returns when all calls
  // have returned. Loops shorter than `minimumToShare` run on the calling thread alone; a longer
  // one is shared with at most `mostHelpers` helpers, the pool's number and count - 1.
  // Rethrows the first exception of a call made by a helper.
  void forEach(std::size_t count, const std::function<void(std::size_t)>& body,
               std::size_t minimumToShare = 2, std::size_t mostHelpers = SIZE_MAX);

 private:
  void run();
  void takeIterations(const std::function<void(std::size_t)>& body, std::size_t count);

  const std::size_t helpers_;
  std::mutex mutex_;
  std::condition_variable loopOpened_;   // helpers wait for a loop with seats
  std::condition_variable helpersLeft_;  // the caller waits for the helpers in its loop
  const std::function<void(std::size_t)>* body_ = nullptr;
  std::size_t count_ = 0;
  std::size_t seats_ = 0;   // helpers the open loop still takes
  std::size_t inLoop_ = 0;  // helpers that took a seat and have not yet left
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> threads_;
};

}  // namespace kel::system
