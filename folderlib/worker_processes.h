// Child processes that do work which may block for good (a call into a share that stopped
// answering), so that the caller can stop waiting for one and go on with another.
#pragma once

#include <sys/types.h>

#include <functional>

#include "system/unique_fd.h"

namespace kel::folderlib {

// Serves requests arriving on `socket` until it closes; runs in a worker and never returns.
using WorkerLoop = std::function<void(int socket)>;

// Workers forked from a single-threaded spawner, which is forked from this process when this is
// made: make it while the process has no other thread, on a thread that outlives the workers
// (they end with the thread that made them). The spawner kills and reaps the workers, so a
// worker stuck in a call the kernel cannot interrupt never makes this process wait: killed
// workers that have not ended when the spawner ends are left to init.
class WorkerProcesses {
 public:
  explicit WorkerProcesses(WorkerLoop loop);
  // Ends the spawner, which kills every worker.
  ~WorkerProcesses();
  WorkerProcesses(const WorkerProcesses&) = delete;
  WorkerProcesses& operator=(const WorkerProcesses&) = delete;

  struct Worker {
    system::UniqueFd socket;
    pid_t pid = -1;
  };
  // A new worker, or one with no socket when none can be started.
  Worker start();
  // Kills the worker without waiting for it.
  void abandon(Worker& worker);

 private:
  system::UniqueFd control_;
  pid_t spawner_ = -1;
};

}  // namespace kel::folderlib
