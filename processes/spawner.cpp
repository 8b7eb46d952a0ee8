#include "processes/spawner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "processes/child_setup.h"
#include "processes/reap.h"
#include "processes/thread_count.h"
#include "system/socket_io.h"

namespace kel::processes {
namespace {

using namespace std::chrono;

constexpr char kStart = 'N';
constexpr char kEnd = 'K';
// How long an ending spawner waits for its killed children to go.
constexpr milliseconds kReapLimit{500};

// Runs `program --spawner <this pid>` with `control` as its descriptor 3, /dev/null as its
// standard input, output and error, no other descriptor of this process, every signal at its
// default action and none blocked. Returns 0 or an errno value.
int spawnProgram(const std::filesystem::path& program, int control, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) return error;
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes); error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The socket moves first: it may sit on a standard descriptor that /dev/null replaces.
  const bool prepared =
      posix_spawn_file_actions_adddup2(&actions, control, kFirstKeptDescriptor) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, kFirstKeptDescriptor + 1) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  std::string path = program.native();
  std::string mode = "--spawner";
  std::string parent = std::to_string(::getpid());
  char* const argv[] = {path.data(), mode.data(), parent.data(), nullptr};
  // Preparing fails only for want of memory.
  const int error =
      prepared ? posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ) : ENOMEM;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

void serveSpawner(int control, pid_t parent, const ChildLoop& loop) {
  setUpChild(parent, {control});
  control = kFirstKeptDescriptor;
  // A child gone away is a failed send, not the end of the spawner.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<pid_t> children;
  std::vector<pid_t> killed;  // not reaped yet, so their pids are not reused
  const pid_t self = ::getpid();
  for (;;) {
    reapEnded(killed);
    char command = 0;
    if (!system::receiveAll(control, &command, 1)) break;
    if (command == kEnd) {
      pid_t pid = 0;
      if (!system::receiveAll(control, &pid, sizeof pid)) break;
      const auto found = std::find(children.begin(), children.end(), pid);
      if (found == children.end()) continue;
      ::kill(pid, SIGKILL);
      children.erase(found);
      killed.push_back(pid);
      continue;
    }
    int pair[2] = {-1, -1};
    // The pid sent back, or the errno value negated when no child could be made.
    pid_t reply = -EMFILE;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        setUpChild(self, {pair[1]});
        loop(kFirstKeptDescriptor);
        ::_exit(0);
      }
      reply = pid > 0 ? pid : -errno;
      ::close(pair[1]);
    } else {
      reply = -errno;
    }
    if (reply > 0) children.push_back(reply);
    const bool sent =
        system::sendWithDescriptor(control, &reply, sizeof reply, reply > 0 ? pair[0] : -1);
    if (pair[0] >= 0) ::close(pair[0]);
    if (!sent) break;
  }
  for (const pid_t pid : children) ::kill(pid, SIGKILL);
  killed.insert(killed.end(), children.begin(), children.end());
  // Killed children end at once unless a call into a share holds them; those are left to init.
  reapUntil(killed, Clock::now() + kReapLimit);
  ::_exit(0);
}

Spawner::Spawner(ChildLoop loop) {
  if (!singleThreaded()) {
    fail(SpawnFailure::threaded);
    return;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    fail(SpawnFailure::cannotRun, errno);
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) serveSpawner(pair[1], parent, loop);
  const int error = errno;
  ::close(pair[1]);
  control_ = system::UniqueFd(pair[0]);
  if (pid < 0) {
    control_.reset();
    fail(SpawnFailure::cannotRun, error);
    return;
  }
  pid_ = pid;
}

Spawner::Spawner(const std::filesystem::path& program) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    fail(SpawnFailure::cannotRun, errno);
    return;
  }
  pid_t pid = -1;
  const int error = spawnProgram(program, pair[1], pid);
  ::close(pair[1]);
  control_ = system::UniqueFd(pair[0]);
  if (error != 0) {
    control_.reset();
    fail(SpawnFailure::cannotRun, error);
    return;
  }
  pid_ = pid;
}

Spawner::~Spawner() {
  control_.reset();
  if (pid_ <= 0) return;
  // A spawner that never started a child has nothing to end; a program may still be loading.
  if (!startedAny_) ::kill(pid_, SIGKILL);
  waitFor(pid_);
}

void Spawner::leave() {
  control_.reset();
  if (pid_ > 0) ::waitpid(pid_, nullptr, WNOHANG);
  pid_ = -1;
}

void Spawner::fail(SpawnFailure failure, int error) {
  if (failure_ != SpawnFailure::none) return;
  failure_ = failure;
  error_ = error;
}

void Spawner::abandon() {
  control_.reset();
  // Not reaped yet, so the pid is still the spawner's; its children end with it.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Child Spawner::start(milliseconds limit) {
  Child child;
  if (!control_) return child;
  if (!system::sendAll(control_.get(), &kStart, 1)) {
    fail(SpawnFailure::spawnerEnded);
    abandon();
    return child;
  }
  if (!awaitReadable(control_.get(), Clock::now() + limit)) {
    fail(SpawnFailure::noAnswer);
    abandon();
    return child;
  }
  pid_t reply = 0;
  system::UniqueFd socket;
  if (!system::receiveWithDescriptor(control_.get(), &reply, sizeof reply, socket)) {
    fail(SpawnFailure::spawnerEnded);
    abandon();
    return child;
  }
  if (reply <= 0 || !socket) {
    fail(SpawnFailure::noChild, reply < 0 ? -reply : EPROTO);
    // A child whose socket did not arrive is of no use.
    if (reply > 0) {
      Child useless;
      useless.pid = reply;
      end(useless);
    }
    return child;
  }
  startedAny_ = true;
  child.socket = std::move(socket);
  child.pid = reply;
  return child;
}

void Spawner::end(Child& child) {
  child.socket.reset();
  if (child.pid > 0 && control_) {
    char command[1 + sizeof(pid_t)];
    command[0] = kEnd;
    std::memcpy(command + 1, &child.pid, sizeof(pid_t));
    system::sendAll(control_.get(), command, sizeof command);
  }
  child.pid = -1;
}

}  // namespace kel::processes
