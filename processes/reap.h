// Reaping child processes without ever waiting for one that may not end: a process killed while
// stuck in a call into a share that stopped answering ends only when that call does.
#pragma once

#include <sys/types.h>

#include <vector>

#include "processes/deadline.h"

namespace kel::processes {

// Waits for `pid`, which is about to end, through interrupted waits.
void waitFor(pid_t pid);

// Reaps those of `pids` that have ended and keeps the others listed.
void reapEnded(std::vector<pid_t>& pids);

// Reaps `pids` as they end until `deadline`; those still running then stay listed.
void reapUntil(std::vector<pid_t>& pids, Clock::time_point deadline);

}  // namespace kel::processes
