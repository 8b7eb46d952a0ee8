/*
 * Starts programs with pipes on their standard channels, gathers what they print and reaps them. A
 * one-shot run starts the child and collects at once. A started process keeps the pid and the read
 * ends as members, so a test can take lines, send signals or close standard error before the same
 * collecting step finishes the job. A pid or descriptor of -1 means reaped or closed throughout,
 * which lets cleanup run twice without harm. The remaining functions find the binary and samples
 * through environment variables and build a controlled environment for the tool.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kel::testing {

namespace {

// Resetting fd to -1 keeps a later call from closing a descriptor number that has been reused
// since.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The test's side of a child: the write end of its input and the read ends of its outputs.
struct Spawned {
  pid_t pid = -1;
  int inFd = -1;
  int outFd = -1;
  int errFd = -1;
};

// Starts the program with its three standard channels on pipes.
Spawned spawn(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2];
  // Close-on-exec keeps the test's ends out of the child, which would otherwise hold its own input
  // open and never see it end. The copies made by dup2 below do not carry the flag.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      ::pipe2(inPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // File actions run in the order they were added, so these closes come after the dup2 calls and
  // win over them.
  for (const int fd : options.closedDescriptors) posix_spawn_file_actions_addclose(&actions, fd);
  if (options.stalledStandardError) {
    // Non-blocking mode lets the filling loop stop when the pipe is full. The flags belong to the
    // open pipe end, which the child shares, so they are restored; otherwise its write would fail
    // at once instead of blocking.
    const int flags = ::fcntl(errPipe[1], F_GETFL);
    ::fcntl(errPipe[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '#');
    while (::write(errPipe[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(errPipe[1], F_SETFL, flags);
  }
  if (options.workingDirectory) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
  }

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  std::vector<char*> env;
  char** envp = environ;
  if (options.environment) {
    // All strings are built before their addresses are taken, since a growing vector moves its
    // strings and would leave the pointers dangling.
    for (const auto& [key, value] : *options.environment) envStrings.push_back(key + "=" + value);
    for (auto& entry : envStrings) env.push_back(entry.data());
    env.push_back(nullptr);
    envp = env.data();
  }

  pid_t pid = 0;
  // args[0] is used as a path, without a search in PATH, so argv must not be empty. The error
  // comes back as the result, not in errno.
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
  // The test must also drop its copies of the child's ends: while a write end stays open here,
  // reading the outputs would never reach their end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " +
                             std::strerror(spawned));
  }
  return Spawned{pid, inPipe[1], outPipe[0], errPipe[0]};
}

// Feeds the input, reads both outputs to their end, then reaps the process. Closes the pipes.
void collect(Spawned& process, const std::string& standardInput, ProcessResult& result) {
  std::size_t inWritten = 0;
  // With nothing to send, closing now gives the child end of input right away.
  if (standardInput.empty()) closeIfOpen(process.inFd);
  int& inFd = process.inFd;
  int& outFd = process.outFd;
  int& errFd = process.errFd;
  while (outFd >= 0 || errFd >= 0) {
    // A closed channel is -1, which poll skips with revents 0, so the three slots keep fixed
    // positions. Watching both outputs keeps a child that fills one from stalling while the test
    // waits on the other.
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? outFd : errFd;
      // Any event leads to a read, not just POLLIN: a hang-up is reported separately, and the read
      // then returns 0 and closes the channel.
      if (fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        closeIfOpen(fd);
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t n =
          ::write(inFd, standardInput.data() + inWritten, standardInput.size() - inWritten);
      if (n > 0) inWritten += static_cast<std::size_t>(n);
      if (n < 0 || inWritten == standardInput.size()) closeIfOpen(inFd);
    }
  }
  // The outputs can end before the input is used up. Closing it before waitpid lets a child that
  // still reads see the end and exit.
  closeIfOpen(inFd);
  closeIfOpen(outFd);
  closeIfOpen(errFd);
  int status = 0;
  while (::waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
  }
  process.pid = -1;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Spawned process = spawn(argv, options);
  ProcessResult result;
  collect(process, options.standardInput, result);
  return result;
}

StartedProcess::StartedProcess(const std::vector<std::string>& argv,
                               const ProcessOptions& options) {
  Spawned process = spawn(argv, options);
  ::close(process.inFd);
  pid_ = process.pid;
  outFd_ = process.outFd;
  errFd_ = process.errFd;
}

StartedProcess::~StartedProcess() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  // Reaps the killed child and closes the pipes; the output is dropped.
  wait();
}

std::optional<std::string> StartedProcess::readLine() {
  std::size_t end;
  // One read may bring several lines or part of one. From "a\nb" this returns "a" and keeps "b"
  // pending; if the output ends there, the next call gives nullopt and wait returns "b" in out.
  while ((end = pending_.find('\n')) == std::string::npos) {
    char buffer[65536];
    const ssize_t n = outFd_ < 0 ? 0 : ::read(outFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return line;
}

void StartedProcess::closeStandardError() { closeIfOpen(errFd_); }

void StartedProcess::kill(int signal) {
  // After wait the pid is -1, which kill(2) would take as every process the test may signal.
  if (pid_ >= 0) ::kill(pid_, signal);
}

ProcessResult StartedProcess::wait() {
  ProcessResult result;
  // Text already read goes first, and collect appends the rest, so the order of the output is
  // kept. A second call finds no pid and returns the default status -1.
  result.out = std::move(pending_);
  pending_.clear();
  if (pid_ < 0) return result;
  Spawned process{pid_, -1, outFd_, errFd_};
  collect(process, {}, result);
  pid_ = -1;
  outFd_ = errFd_ = -1;
  return result;
}

std::filesystem::path kelBinary() {
  const char* binary = std::getenv("KEL_BINARY");
  if (binary == nullptr) throw std::runtime_error("KEL_BINARY is not set");
  return binary;
}

std::filesystem::path sourceDir() {
  const char* dir = std::getenv("KEL_SOURCE_DIR");
  if (dir == nullptr) throw std::runtime_error("KEL_SOURCE_DIR is not set");
  return dir;
}

std::filesystem::path samplesDir() {
  // An absolute path stays valid for a child started in another working directory.
  return std::filesystem::absolute(sourceDir() / "tests" / "samples");
}

std::filesystem::path sampleFile(const std::string& name) {
  auto path = samplesDir() / name;
  if (!std::filesystem::is_regular_file(path)) {
    throw std::runtime_error("missing sample file " + path.string());
  }
  return path;
}

std::map<std::string, std::string> toolEnvironment(const std::filesystem::path& picturesDir,
                                                   const std::filesystem::path& home) {
  // Given as ProcessOptions::environment, this map replaces the inherited one, so the user's own
  // folders and time zone do not reach the tool.
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  env["PATH"] = path ? path : "/usr/bin:/bin";
  env["HOME"] = home.string();
  env["TZ"] = "UTC";
  env["XDG_PICTURES_DIR"] = picturesDir.string();
  env["XDG_CACHE_HOME"] = (home / ".cache").string();
  env["XDG_CONFIG_HOME"] = (home / ".config").string();
  // Sanitizer settings reach the child, so a sanitized build checks the binary too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

}  // namespace kel::testing
