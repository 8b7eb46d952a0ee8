/*
 * Starts a Python FUSE daemon as a child process and hands out the mount object once the mount
 * point shows up as a separate file system. Killing the daemon releases calls stuck on it, so the
 * destructor ends it before detaching the mount. The watchdog waits on its own thread and runs a
 * callback if it is not dismissed in time.
 */
#include "tests/e2e/stalling_mount.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::testing {

using namespace std::chrono_literals;

std::unique_ptr<StallingMount> StallingMount::start(const std::filesystem::path& source,
                                                    const std::filesystem::path& point,
                                                    const std::filesystem::path& log,
                                                    const std::vector<std::string>& stalling,
                                                    std::string& why,
                                                    const std::vector<std::string>& options) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why = "no usable /dev/fuse";
    return nullptr;
  }
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (sourceDir() / "tests/e2e/stalling_fuse.py").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {source.string(), point.string(), log.string()});
  argv.insert(argv.end(), stalling.begin(), stalling.end());
  std::unique_ptr<StallingMount> mount(new StallingMount(point, argv));
  if (mount->awaitMounted()) return mount;
  why = mount->end().err;
  return nullptr;
}

StallingMount::StallingMount(std::filesystem::path point, const std::vector<std::string>& argv)
    : point_(std::move(point)), daemon_(argv), daemonPid_(daemon_.pid()) {}

StallingMount::~StallingMount() {
  end();
  ::umount2(point_.c_str(), MNT_DETACH);
}

void StallingMount::abort() {
  // Once reaped, the process number may belong to another process, so no signal is sent.
  if (!reaped_) ::kill(daemonPid_, SIGKILL);
}

ProcessResult StallingMount::end() {
  abort();
  reaped_ = true;
  return daemon_.wait();
}

bool StallingMount::awaitMounted() const {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat inside {
    }, outside{};
    // A mounted folder has another device number than its parent; before the mount both are the
    // same. With 20 ms pauses this makes at most about 500 tries in 10 s.
    if (::stat(point_.c_str(), &inside) == 0 &&
        ::stat(point_.parent_path().c_str(), &outside) == 0 && inside.st_dev != outside.st_dev) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Watchdog::Watchdog(std::chrono::seconds limit, std::function<void()> onHang)
    : thread_([this, limit, onHang = std::move(onHang)] {
        std::unique_lock lock(mutex_);
        // The predicate catches a dismissal made before the wait began. The callback runs with the
        // mutex held, so it must not call dismiss() itself.
        if (!dismissed_.wait_for(lock, limit, [this] { return done_; })) {
          fired_ = true;
          onHang();
        }
      }) {}

bool Watchdog::dismiss() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  dismissed_.notify_all();
  // Joining first makes the read of fired_ final; a repeated call skips the join and gives the
  // same answer.
  if (thread_.joinable()) thread_.join();
  return fired_;
}

}  // namespace kel::testing
