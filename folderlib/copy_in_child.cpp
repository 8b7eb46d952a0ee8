#include "folderlib/copy_in_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace kel::folderlib {
namespace {

// Smaller than a local copy's blocks: on a share each block is a sign of life.
constexpr std::size_t kBlockSize = 1 << 20;
// The child's descriptors: source, destination, and the pipe of its reports.
constexpr int kFrom = 3;
constexpr int kTo = 4;
constexpr int kReports = 5;

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Each report is 8 bytes: bytes written (> 0), 0 at the end, or an errno value negated.
void report(std::int64_t value) {
  writeAll(kReports, reinterpret_cast<const char*>(&value), sizeof value);
}

[[noreturn]] void copyAsChild(int from, int to, int reports, char* buffer) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Only the three descriptors stay, and standard output and error go to /dev/null: a child
  // stuck in a read must not hold the tool's output open, or a caller reading it to its end
  // would wait for the child.
  const int moved[3] = {::fcntl(from, F_DUPFD, kReports + 1), ::fcntl(to, F_DUPFD, kReports + 1),
                        ::fcntl(reports, F_DUPFD, kReports + 1)};
  if (moved[0] < 0 || moved[1] < 0 || moved[2] < 0 || ::dup2(moved[0], kFrom) != kFrom ||
      ::dup2(moved[1], kTo) != kTo || ::dup2(moved[2], kReports) != kReports) {
    ::_exit(1);
  }
  ::close_range(kReports + 1, ~0U, 0);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
  }
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(kFrom, buffer, kBlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      report(-errno);
      ::_exit(0);
    }
    if (got == 0) break;
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::pwrite(kTo, buffer + written, static_cast<std::size_t>(got - written),
                                   offset + written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        report(put < 0 ? -errno : -EIO);
        ::_exit(0);
      }
      written += put;
    }
    offset += got;
    report(got);
  }
  report(0);
  ::_exit(0);
}

bool readReport(int fd, std::int64_t& value) {
  auto* bytes = reinterpret_cast<char*>(&value);
  std::size_t have = 0;
  while (have < sizeof value) {
    const ssize_t got = ::read(fd, bytes + have, sizeof value - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

int copyInChild(int from, int to, std::chrono::milliseconds stall,
                const std::function<void(off_t bytes)>& advance) {
  // Allocated before the fork: the child must not allocate.
  const auto buffer = std::make_unique<char[]>(kBlockSize);
  int reports[2];
  if (::pipe2(reports, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child == 0) copyAsChild(from, to, reports[1], buffer.get());
  const int error = errno;
  ::close(reports[1]);
  if (child < 0) {
    ::close(reports[0]);
    return error;
  }
  int result = EIO;  // the child ended without a last report
  bool abandoned = false;
  for (;;) {
    pollfd waiting{reports[0], POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(stall.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      result = ETIMEDOUT;
      abandoned = true;
      break;
    }
    std::int64_t value = 0;
    if (!readReport(reports[0], value)) break;
    if (value > 0) {
      advance(static_cast<off_t>(value));
      continue;
    }
    result = static_cast<int>(-value);
    break;
  }
  ::close(reports[0]);
  if (abandoned) {
    ::kill(child, SIGKILL);
    // Reaped now only if it has ended; otherwise it stays until this process ends.
    ::waitpid(child, nullptr, WNOHANG);
  } else {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return result;
}

}  // namespace kel::folderlib
