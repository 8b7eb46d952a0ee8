// The one door to the shares: every call that may stall on a share (a network or FUSE file
// system whose server stopped answering) is made by a worker process, so that the tool can stop
// waiting for it, go on, and end. A thread stuck in such a call would keep the tool from ending.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "processes/spawner.h"
#include "system/unique_fd.h"

namespace kel::folderlib::shares {

// Answers one request in a worker: reads the rest of it from `socket` (after its operation byte)
// and writes the reply. What it does may stall; the caller gives the worker up then.
using ShareCall = std::function<void(int socket)>;

// The calls a worker answers, by operation byte.
using ShareCalls = std::map<char, ShareCall>;

// Worker processes forked from a spawner, which is forked from this process when this is made,
// so each worker is a copy of the tool as it was then, with one thread. Safe to use from any
// thread.
class ShareWorker {
 public:
  // A worker answering `calls`, or nullptr when this process runs another thread (a fork would
  // copy locks the other threads hold) or no process can be made. Make it on the thread that
  // outlives it: the workers end with that thread.
  static std::unique_ptr<ShareWorker> start(ShareCalls calls);

  // Ends the workers without waiting for their spawner, which is reaped when this process ends
  // (the tool's runs are short) or by a later wait.
  ~ShareWorker();
  ShareWorker(const ShareWorker&) = delete;
  ShareWorker& operator=(const ShareWorker&) = delete;

  // A worker of its own for the caller, or an empty one when none can be started; waits at most
  // `limit` for the spawner.
  processes::Child startWorker(std::chrono::milliseconds limit);
  // Kills a worker given up, never waiting for it.
  void endWorker(processes::Child& worker);

  // One call: sends `operation` and `request` (with the descriptors `passed`, at most two), and
  // reads the reply frames until the result, giving up when no frame arrives within `stall` of
  // the last. Progress frames go to `progress`. Runs on an idle worker, or a new one; a worker
  // that failed or stalled is killed. Answers:
  struct Answer {
    int error = 0;  // 0, ETIMEDOUT, EPIPE (the worker ended), EAGAIN (no worker could start)
    std::string bytes;
    system::UniqueFd fd;  // the descriptor the worker passed back, if any
  };
  Answer call(char operation, const std::string& request, std::vector<int> passed,
              std::chrono::milliseconds stall,
              const std::function<void(std::int64_t)>& progress = {});

 private:
  explicit ShareWorker(ShareCalls calls);

  std::mutex mutex_;
  std::unique_ptr<processes::Spawner> spawner_;
  std::vector<processes::Child> idle_;
};

// A share worker started at the first call that needs one, so that a run that meets no share
// forks nothing. It is started only while this process runs one thread: make the first call that
// may need it before starting threads, on the thread that outlives it. Safe to use from any
// thread.
class ShareWorkerOnDemand {
 public:
  explicit ShareWorkerOnDemand(ShareCalls calls) : calls_(std::move(calls)) {}

  // The worker, started now if it was not tried before; nullptr when none could start (this
  // process runs other threads, or a process limit).
  ShareWorker* get();

 private:
  std::mutex mutex_;
  ShareCalls calls_;
  bool tried_ = false;
  std::unique_ptr<ShareWorker> worker_;
};

// What a ShareCall uses to read a request sent by ShareWorker::call and to answer it.
struct CallRequest {
  std::string bytes;
  std::vector<system::UniqueFd> passed;
};
// Reads the request that follows the operation byte; nullopt when the caller went away.
std::optional<CallRequest> receiveCall(int socket);
// Sends a progress frame: a sign of life, with a value for the caller's progress function.
bool sendProgress(int socket, std::int64_t value);
// Sends the result frame, with `fd` passed along unless it is negative.
bool sendResult(int socket, const std::string& bytes, int fd = -1);

// Whether the file system holding `path` is local (statfs, made by the worker, which answers
// fileSystemCalls); nullopt when the worker gave no answer within `stall`.
std::optional<bool> isLocalByWorker(ShareWorker& worker, const std::string& path,
                                    std::chrono::milliseconds stall);
ShareCalls fileSystemCalls();

// How long a worker's spawner may take to answer.
inline constexpr std::chrono::milliseconds kSpawnerAnswerLimit{2000};

}  // namespace kel::folderlib::shares
