// A FUSE share that stops answering, for the tests of a library on one, and a watchdog that
// ends a run that hangs on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace kel::testing {

// A FUSE view of a folder whose chosen calls never return, mounted by
// tests/e2e/stalling_fuse.py. The guard kills the daemon, which fails every call still stuck
// on it, and then detaches the mount, so no process is left behind in the kernel.
class StallingMount {
 public:
  // Nullptr (and the daemon's complaint in `why`) when FUSE cannot mount here. `stalling` are
  // the names of the files whose reads stall; `options` more of the daemon's options
  // (--getattr NAME, --readdir NAME, --open NAME, --statfs, --while FILE, --eio NAME,
  // --untyped).
  static std::unique_ptr<StallingMount> start(const std::filesystem::path& source,
                                              const std::filesystem::path& point,
                                              const std::filesystem::path& log,
                                              const std::vector<std::string>& stalling,
                                              std::string& why,
                                              const std::vector<std::string>& options = {});

  ~StallingMount();
  StallingMount(const StallingMount&) = delete;
  StallingMount& operator=(const StallingMount&) = delete;

  // Ends the daemon, and with it every stuck call. Safe from another thread while the daemon
  // is running.
  void abort();

 private:
  StallingMount(std::filesystem::path point, const std::vector<std::string>& argv);
  ProcessResult end();
  bool awaitMounted() const;

  std::filesystem::path point_;
  StartedProcess daemon_;
  const int daemonPid_;
  bool reaped_ = false;
};

// Calls `onHang` if it is not dismissed within `limit`.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::function<void()> onHang);
  ~Watchdog() { dismiss(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Stops the watch; true when it had fired.
  bool dismiss();

 private:
  std::mutex mutex_;
  std::condition_variable dismissed_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace kel::testing
