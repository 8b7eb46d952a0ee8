#include "folderlib/worker_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "system/socket_io.h"

namespace kel::folderlib {
namespace {

using system::receiveAll;
using system::sendAll;

constexpr char kStart = 'N';
constexpr char kKill = 'K';
// How long an ending spawner waits for its killed workers to go.
constexpr auto kReapLimit = std::chrono::milliseconds(500);

// A killed parent takes this process with it.
void endWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
}

void reapEnded(std::vector<pid_t>& killed) {
  std::erase_if(killed, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Sends the new worker's pid, and its socket when there is one.
bool sendWorker(int control, pid_t pid, int socket) {
  return system::sendWithDescriptor(control, &pid, sizeof pid, pid > 0 ? socket : -1);
}

[[noreturn]] void runSpawner(int control, const WorkerLoop& loop) {
  std::vector<pid_t> workers;
  std::vector<pid_t> killed;  // not reaped yet, so their pids are not reused
  const pid_t self = ::getpid();
  for (;;) {
    reapEnded(killed);
    char command = 0;
    if (!receiveAll(control, &command, 1)) break;
    if (command == kKill) {
      pid_t pid = 0;
      if (!receiveAll(control, &pid, sizeof pid)) break;
      const auto found = std::find(workers.begin(), workers.end(), pid);
      if (found == workers.end()) continue;
      ::kill(pid, SIGKILL);
      workers.erase(found);
      killed.push_back(pid);
      continue;
    }
    int pair[2] = {-1, -1};
    pid_t pid = -1;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      pid = ::fork();
      if (pid == 0) {
        endWithParent(self);
        ::close(control);
        ::close(pair[0]);
        loop(pair[1]);
        ::_exit(0);
      }
      ::close(pair[1]);
    }
    if (pid > 0) workers.push_back(pid);
    const bool sent = sendWorker(control, pid, pair[0]);
    if (pair[0] >= 0) ::close(pair[0]);
    if (!sent) break;
  }
  for (const pid_t pid : workers) ::kill(pid, SIGKILL);
  killed.insert(killed.end(), workers.begin(), workers.end());
  // Killed workers end at once unless a call into a share holds them; those are left to init.
  const auto deadline = std::chrono::steady_clock::now() + kReapLimit;
  for (reapEnded(killed); !killed.empty() && std::chrono::steady_clock::now() < deadline;
       reapEnded(killed)) {
    ::usleep(1000);
  }
  ::_exit(0);
}

// The spawner holds no descriptor of this process but its control socket, and standard input,
// output and error on /dev/null: a stuck worker must not keep the tool's output open, or a
// caller reading it to its end would wait for that worker.
void isolate(int control) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  if (::dup2(control, 3) != 3) ::_exit(1);
  ::close_range(4, ~0U, 0);
}

}  // namespace

WorkerProcesses::WorkerProcesses(WorkerLoop loop) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pair[0]);
    isolate(pair[1]);
    endWithParent(parent);
    ::signal(SIGPIPE, SIG_IGN);
    runSpawner(3, loop);
  }
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    return;
  }
  control_ = system::UniqueFd(pair[0]);
  spawner_ = pid;
}

WorkerProcesses::~WorkerProcesses() {
  control_.reset();
  if (spawner_ <= 0) return;
  while (::waitpid(spawner_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

WorkerProcesses::Worker WorkerProcesses::start() {
  Worker worker;
  if (!control_ || !sendAll(control_.get(), &kStart, 1)) return worker;
  pid_t pid = -1;
  msghdr message{};
  iovec payload{&pid, sizeof pid};
  message.msg_iov = &payload;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = buffer;
  message.msg_controllen = sizeof buffer;
  ssize_t got;
  do {
    got = ::recvmsg(control_.get(), &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
  } while (got < 0 && errno == EINTR);
  int fd = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    }
  }
  if (got != sizeof pid || pid <= 0 || fd < 0) {
    if (fd >= 0) ::close(fd);
    if (got != sizeof pid) control_.reset();  // the spawner is gone
    return worker;
  }
  worker.socket = system::UniqueFd(fd);
  worker.pid = pid;
  return worker;
}

void WorkerProcesses::abandon(Worker& worker) {
  worker.socket.reset();
  if (worker.pid > 0 && control_) {
    char command[1 + sizeof(pid_t)];
    command[0] = kKill;
    std::memcpy(command + 1, &worker.pid, sizeof(pid_t));
    sendAll(control_.get(), command, sizeof command);
  }
  worker.pid = -1;
}

}  // namespace kel::folderlib
