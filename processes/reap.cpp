/*
 * Collects ended children with waitpid, either blocking on one pid or polling a list.
 */
#include "processes/reap.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kel::processes {

void waitFor(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void reapEnded(std::vector<pid_t>& pids) {
  // Zero means still running; an error such as ECHILD drops the pid too.
  std::erase_if(pids, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void reapUntil(std::vector<pid_t>& pids, Clock::time_point deadline) {
  // Reaps once even when the deadline has already passed.
  for (reapEnded(pids); !pids.empty() && Clock::now() < deadline; reapEnded(pids)) {
    ::usleep(1000);
  }
}

}  // namespace kel::processes
