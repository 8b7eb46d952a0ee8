// Readers run in processes forked from a single-threaded spawner, so a replacement reader never
// comes from a process that has threads. The spawner is the reader program, started with
// posix_spawn (which does not fork the caller, so other threads may run), or a fork of the
// caller for a reader function. It also kills and reaps the readers, so a reader's pid is never
// reused while the parent may still name it.
//
// Nothing here ever waits for a killed reader: one stuck in a read the kernel cannot interrupt
// (a FUSE or network file system that stopped answering) does not end until that read does.
// The spawner reaps such readers once they are gone, and when it ends it leaves those still
// stuck to init, so neither it nor the caller can hang on them.
#include "folderlib/dates/isolated_date_readers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <system_error>

#include "system/socket_io.h"

namespace kel::folderlib {
namespace {

using system::receiveAll;
using system::sendAll;
using system::sendWithDescriptor;

using namespace std::chrono;

constexpr char kStartReader = 'N';
constexpr char kEndReader = 'K';
// 1 byte what the date is (kNoDate, kInstant, kWallClock), 8 bytes its microseconds.
constexpr std::size_t kReplySize = 9;
constexpr unsigned char kNoDate = 0;
constexpr unsigned char kInstant = 1;
constexpr unsigned char kWallClock = 2;
// What a request asks to read.
constexpr unsigned char kPhotoRequest = 0;
constexpr unsigned char kVideoRequest = 1;
constexpr unsigned char kXmpSidecarRequest = 2;
constexpr unsigned char kTakeoutSidecarRequest = 3;
// How long an ending spawner waits for its killed readers to go.
constexpr milliseconds kReapLimit{500};

void closeQuietly(int fd) {
  if (fd >= 0) close(fd);
}

// A killed parent takes this process with it: a reader spinning on a hostile file must not
// outlive the tool.
void endWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
}

// Answers the requests that arrive on `socket` with `read` (sidecars with readSidecarDate) until
// the socket closes; then ends the process. What a reader process runs.
// Request: 4-byte path length, the path's bytes, 1 byte kind of file (kPhotoRequest...).
// Reply: kReplySize bytes.
[[noreturn]] void serveReaderRequests(int socket, const CaptureDateFunction& read) {
  for (;;) {
    std::uint32_t length = 0;
    if (!receiveAll(socket, &length, sizeof length)) _exit(0);
    std::string path(length, '\0');
    unsigned char kind = 0;
    if (!receiveAll(socket, path.data(), length) || !receiveAll(socket, &kind, 1)) _exit(0);
    std::optional<CaptureTime> date;
    try {
      switch (kind) {
        case kXmpSidecarRequest:
        case kTakeoutSidecarRequest:
          if (const auto wall = readSidecarDate(
                  path, kind == kXmpSidecarRequest ? SidecarFormat::xmp : SidecarFormat::takeout)) {
            date = captureTimeOf(*wall);
          }
          break;
        default:
          date = read(std::filesystem::path(path),
                      kind == kVideoRequest ? MediaKind::video : MediaKind::photo);
      }
    } catch (...) {
    }
    unsigned char reply[kReplySize] = {};
    const std::int64_t micros = date ? date->value().count() : 0;
    reply[0] = !date ? kNoDate : date->zoned() ? kInstant : kWallClock;
    std::memcpy(reply + 1, &micros, sizeof micros);
    if (!sendAll(socket, reply, sizeof reply)) _exit(0);
  }
}

// Reaps the killed readers that have ended; the others stay listed until a later call.
void reapEnded(std::vector<pid_t>& killed) {
  std::erase_if(killed, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Answers kStartReader with a reader's pid and its socket, and kEndReader (with a pid) by
// killing that reader. Ends, killing every reader, when the parent goes away.
[[noreturn]] void runSpawner(int control, const CaptureDateFunction& read) {
  std::vector<pid_t> readers;
  std::vector<pid_t> killed;  // not reaped yet, so their pids are not reused
  const pid_t self = getpid();
  for (;;) {
    reapEnded(killed);
    char command = 0;
    if (!receiveAll(control, &command, 1)) break;
    if (command == kEndReader) {
      pid_t pid = 0;
      if (!receiveAll(control, &pid, sizeof pid)) break;
      const auto found = std::find(readers.begin(), readers.end(), pid);
      if (found == readers.end()) continue;
      kill(pid, SIGKILL);
      readers.erase(found);
      killed.push_back(pid);
      continue;
    }
    int pair[2];
    pid_t pid = -1;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      pid = fork();
      if (pid == 0) {
        endWithParent(self);
        close(control);
        close(pair[0]);
        serveReaderRequests(pair[1], read);
      }
      close(pair[1]);
    } else {
      pair[0] = -1;
    }
    if (pid > 0) readers.push_back(pid);
    const bool sent = sendWithDescriptor(control, &pid, sizeof pid, pid > 0 ? pair[0] : -1);
    closeQuietly(pair[0]);
    if (!sent) break;
  }
  for (const pid_t pid : readers) kill(pid, SIGKILL);
  killed.insert(killed.end(), readers.begin(), readers.end());
  // Killed readers end at once unless a read holds them; those are left to init.
  const auto deadline = steady_clock::now() + kReapLimit;
  for (reapEnded(killed); !killed.empty() && steady_clock::now() < deadline; reapEnded(killed)) {
    usleep(1000);
  }
  _exit(0);
}

// A forked spawner starts with standard input and output on /dev/null, so no library the
// readers use can write into the tool's output, and with no other descriptor of the parent's.
void isolateSpawner(int control) {
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  const int kept = dup2(control, 3);
  if (kept != 3) _exit(1);
  close_range(4, ~0U, 0);
}

// Runs `program --spawner <this pid>` with `control` as its descriptor 3, /dev/null as its
// standard input, output and error, and no other descriptor of this process. -1, with the
// reason in `error`, when the program cannot be run.
pid_t spawnProgram(const std::filesystem::path& program, int control, int& error) {
  posix_spawn_file_actions_t actions;
  error = posix_spawn_file_actions_init(&actions);
  if (error != 0) return -1;
  posix_spawnattr_t attributes;
  error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // The spawner takes no blocked signal from whichever thread starts it.
  sigset_t none;
  sigemptyset(&none);
  // The socket moves first: it may sit on a standard descriptor that /dev/null replaces.
  const bool prepared =
      posix_spawn_file_actions_adddup2(&actions, control, 3) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 4) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK) == 0;
  std::string path = program.native();
  std::string mode = "--spawner";
  std::string parent = std::to_string(getpid());
  char* const argv[] = {path.data(), mode.data(), parent.data(), nullptr};
  pid_t pid = -1;
  // Preparing fails only for want of memory.
  error = prepared ? posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ) : ENOMEM;
  if (error != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

void runDateReaderSpawner(int control, pid_t parent, const CaptureDateFunction& read) {
  endWithParent(parent);
  // The readers' answers must not depend on the zone of the run: dates without a zone go back as
  // wall-clock time, and a library that shows a stored count of seconds as local time (exiv2 on
  // CRW) must show it as stored.
  setenv("TZ", "UTC", 1);
  tzset();
  runSpawner(control, read);
}

struct IsolatedDateReaders::State {
  struct Reader {
    int socket = -1;
    pid_t pid = -1;
    bool busy = false;
    std::size_t index = 0;
    steady_clock::time_point deadline;
  };

  State(int processes, milliseconds timeout)
      : timeout(timeout), readers(static_cast<std::size_t>(std::max(processes, 1))) {}

  milliseconds timeout;
  int control = -1;
  pid_t spawner = -1;
  std::vector<Reader> readers;
  std::map<std::uint64_t, int> hangsByDevice;
  std::optional<std::string> startFailure;
  bool startedAny = false;

  void failedToStart(std::string why) {
    if (!startFailure) startFailure = std::move(why);
  }

  // How long the spawner may take to answer; the first answer waits for the reader program to
  // load. A spawner that takes longer is broken, and no reader is started after it.
  milliseconds spawnerLimit() const { return std::max<milliseconds>(timeout, seconds{2}); }

  // Whether the spawner has answered; when not, the failure says why.
  bool awaitSpawner() {
    const auto deadline = steady_clock::now() + spawnerLimit();
    for (;;) {
      pollfd waiting{control, POLLIN, 0};
      const auto left = ceil<milliseconds>(deadline - steady_clock::now());
      const int ready =
          poll(&waiting, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) {
        failedToStart("it did not answer within " +
                      std::to_string(ceil<seconds>(spawnerLimit()).count()) + " s");
        return false;
      }
    }
  }

  void abandonSpawner() {
    closeQuietly(control);
    control = -1;
    // Not reaped yet, so the pid is still the spawner's.
    if (spawner > 0) kill(spawner, SIGKILL);
  }

  void startAll() {
    for (auto& reader : readers) start(reader);
  }

  bool start(Reader& reader) {
    if (control < 0) return false;
    if (!sendAll(control, &kStartReader, 1)) {
      failedToStart("it ended without starting a reader");
      abandonSpawner();
      return false;
    }
    if (!awaitSpawner()) {
      abandonSpawner();
      return false;
    }
    pid_t pid = -1;
    msghdr message{};
    iovec payload{&pid, sizeof pid};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control_buffer[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control_buffer;
    message.msg_controllen = sizeof control_buffer;
    ssize_t got;
    do {
      got = recvmsg(control, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    } while (got < 0 && errno == EINTR);
    int fd = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
      }
    }
    if (got != sizeof pid) {
      failedToStart("it ended without starting a reader");
      closeQuietly(fd);
      abandonSpawner();
      return false;
    }
    if (pid <= 0 || fd < 0) {
      failedToStart("it could not start a reader process");
      // A reader whose socket did not arrive is of no use; the spawner reaps it.
      if (pid > 0) endPid(pid);
      closeQuietly(fd);
      return false;
    }
    reader.socket = fd;
    reader.pid = pid;
    startedAny = true;
    return true;
  }

  void endPid(pid_t pid) {
    if (control < 0) return;
    char command[1 + sizeof(pid_t)];
    command[0] = kEndReader;
    std::memcpy(command + 1, &pid, sizeof(pid_t));
    sendAll(control, command, sizeof command);
  }

  void end(Reader& reader) {
    if (reader.socket < 0) return;
    close(reader.socket);
    endPid(reader.pid);
    reader.socket = -1;
    reader.pid = -1;
    reader.busy = false;
  }

  bool send(Reader& reader, const ReaderRequest& request) {
    const std::string& path = request.file.native();
    const auto length = static_cast<std::uint32_t>(path.size());
    const unsigned char kind = request.sidecar == SidecarFormat::xmp       ? kXmpSidecarRequest
                               : request.sidecar == SidecarFormat::takeout ? kTakeoutSidecarRequest
                               : request.kind == MediaKind::video          ? kVideoRequest
                                                                           : kPhotoRequest;
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += path;
    frame += static_cast<char>(kind);
    return sendAll(reader.socket, frame.data(), frame.size());
  }

  // Hands the request to the reader, replacing a reader that has gone away once.
  bool assign(Reader& reader, const ReaderRequest& request, std::size_t index) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (reader.socket < 0 && !start(reader)) return false;
      if (send(reader, request)) {
        reader.busy = true;
        reader.index = index;
        reader.deadline = steady_clock::now() + timeout;
        return true;
      }
      end(reader);
    }
    return false;
  }
};

IsolatedDateReaders::IsolatedDateReaders(CaptureDateFunction read, int processes,
                                         milliseconds timeout)
    : state_(std::make_unique<State>(processes, timeout)) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot create date readers");
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(pair[0]);
    close(pair[1]);
    throw std::system_error(error, std::generic_category(), "Cannot create date readers");
  }
  if (pid == 0) {
    close(pair[0]);
    isolateSpawner(pair[1]);
    runDateReaderSpawner(3, parent, read);
  }
  close(pair[1]);
  state_->control = pair[0];
  state_->spawner = pid;
  state_->startAll();
}

IsolatedDateReaders::IsolatedDateReaders(const std::filesystem::path& readerProgram, int processes,
                                         milliseconds timeout)
    : state_(std::make_unique<State>(processes, timeout)) {
  // Without a spawner no reader starts, and no request is read.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state_->failedToStart(std::generic_category().message(errno));
    return;
  }
  int error = 0;
  const pid_t pid = spawnProgram(readerProgram, pair[1], error);
  close(pair[1]);
  if (pid < 0) {
    state_->failedToStart(std::generic_category().message(error));
    close(pair[0]);
    return;
  }
  // The readers start at their first request, so the program loads while this process goes on.
  state_->control = pair[0];
  state_->spawner = pid;
}

IsolatedDateReaders::~IsolatedDateReaders() {
  for (auto& reader : state_->readers) closeQuietly(reader.socket);
  closeQuietly(state_->control);
  if (state_->spawner <= 0) return;
  // A spawner that never started a reader has nothing to end; it may still be loading.
  if (!state_->startedAny) kill(state_->spawner, SIGKILL);
  while (waitpid(state_->spawner, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void IsolatedDateReaders::widen(int processes) {
  if (processes > 0 && static_cast<std::size_t>(processes) > state_->readers.size()) {
    state_->readers.resize(static_cast<std::size_t>(processes));
  }
}

std::optional<std::string> IsolatedDateReaders::startFailure() const {
  return state_->startFailure;
}

std::vector<DateAnswer<CaptureTime>> IsolatedDateReaders::readAll(
    const std::vector<ReaderRequest>& requests) {
  using Answer = DateAnswer<CaptureTime>;
  std::vector<Answer> results(requests.size(), Answer::unknown(UnknownDate::noReader));
  auto& readers = state_->readers;
  auto& hangs = state_->hangsByDevice;
  std::size_t next = 0;
  for (;;) {
    for (auto& reader : readers) {
      // A request that no reader can take keeps no date.
      while (!reader.busy && next < requests.size()) {
        const std::size_t index = next++;
        const auto& device = requests[index].device;
        if (device && hangs[*device] >= kHangsPerDevice) {
          results[index] = Answer::unknown(UnknownDate::skipped);
          continue;
        }
        if (state_->assign(reader, requests[index], index)) break;
      }
    }
    std::vector<pollfd> waiting;
    auto earliest = steady_clock::time_point::max();
    for (const auto& reader : readers) {
      if (!reader.busy) continue;
      waiting.push_back({reader.socket, POLLIN, 0});
      earliest = std::min(earliest, reader.deadline);
    }
    if (waiting.empty()) break;
    const auto wait = ceil<milliseconds>(earliest - steady_clock::now());
    const int ready = poll(waiting.data(), waiting.size(),
                           static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 60000)));
    if (ready < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "Cannot wait for date readers");
    }
    const auto now = steady_clock::now();
    for (auto& reader : readers) {
      if (!reader.busy) continue;
      const auto polled = std::find_if(waiting.begin(), waiting.end(),
                                       [&](const pollfd& p) { return p.fd == reader.socket; });
      if (polled->revents != 0) {
        unsigned char reply[kReplySize];
        if (receiveAll(reader.socket, reply, sizeof reply)) {
          std::int64_t micros = 0;
          std::memcpy(&micros, reply + 1, sizeof micros);
          if (reply[0] == kInstant) {
            results[reader.index] =
                Answer::found(CaptureTime::instant(photos::Instant{microseconds{micros}}));
          } else if (reply[0] == kWallClock) {
            results[reader.index] = Answer::found(CaptureTime::wallClock(microseconds{micros}));
          } else {
            results[reader.index] = Answer::none();
          }
          reader.busy = false;
        } else {
          results[reader.index] = Answer::none();
          state_->end(reader);  // crashed
        }
      } else if (now >= reader.deadline) {
        results[reader.index] = Answer::unknown(UnknownDate::timedOut);
        if (const auto& device = requests[reader.index].device) ++hangs[*device];
        state_->end(reader);
      }
    }
  }
  return results;
}

}  // namespace kel::folderlib
