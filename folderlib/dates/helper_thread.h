// A second thread that takes its share of a loop's iterations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace kel::folderlib {

// Runs loops on the calling thread and one helper thread, which is started at the first loop
// long enough to share and ended by the destructor. One loop at a time, from one thread.
class HelperThread {
 public:
  HelperThread() = default;
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Calls body(i) once for each i in [0, count), in no set order, and returns when all calls
  // have returned. Loops shorter than `minimumToShare` run on the calling thread alone. Rethrows
  // the first exception of a call made by the helper.
  void forEach(std::size_t count, const std::function<void(std::size_t)>& body,
               std::size_t minimumToShare = 2);

 private:
  void run();
  void takeIterations(const std::function<void(std::size_t)>& body, std::size_t count);

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void(std::size_t)>* body_ = nullptr;
  std::size_t count_ = 0;
  std::uint64_t loop_ = 0;  // counts loops handed to the helper
  bool helperBusy_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::atomic<std::size_t> next_{0};
  std::thread thread_;
};

}  // namespace kel::folderlib
