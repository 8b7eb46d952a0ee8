/*
 * Forks a child joined to the caller by a socket pair. The child strips itself of inherited
 * descriptors, runs the work and sends one mark byte, with the descriptor attached if there is
 * one, and then the bytes. The caller polls and collects until the stream ends, then accepts the
 * reply only if the child also exited with 0; if the limit passes first, it kills the child and
 * moves on.
 */
#include "folderlib/child_call.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "system/socket_io.h"

namespace kel::folderlib {
namespace {

using namespace std::chrono;

// The first number after the standard streams, so one close_range from 4 upwards removes
// everything else that was inherited.
constexpr int kReplySocket = 3;

// Each way out is _exit, so the exit handlers and buffered output copied from the parent are not
// run or written a second time.
[[noreturn]] void answerAsChild(int socket, const std::function<ChildReply()>& work) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::dup2(socket, kReplySocket) != kReplySocket) ::_exit(1);
  ::close_range(kReplySocket + 1, ~0U, 0);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // Usually 4 here, but it can be 0, 1 or 2 if the caller had that stream closed, and then it
    // must stay open.
    if (null > kReplySocket) ::close(null);
  }
  ChildReply reply;
  try {
    reply = work();
  } catch (...) {
    ::_exit(1);
  }
  // The descriptor rides on the first byte; an empty reply sends one byte of its own, so that
  // the caller can tell an answer from a child that ended without one.
  const char mark = reply.fd >= 0 ? 'd' : 'n';
  if (!system::sendWithDescriptor(kReplySocket, &mark, 1, reply.fd)) ::_exit(1);
  if (!system::sendAll(kReplySocket, reply.bytes.data(), reply.bytes.size())) ::_exit(1);
  ::_exit(0);
}

// Takes what is waiting on the socket: false at its end.
bool receiveSome(int socket, ChildAnswer& answer, bool& marked) {
  char buffer[16 << 10];
  msghdr message{};
  iovec payload{buffer, sizeof buffer};
  message.msg_iov = &payload;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  // An interrupted call or an empty socket is no end: true sends the caller back to poll. Other
  // errors stop the reading as the end of the stream does.
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
      answer.fd = system::UniqueFd(fd);
    }
  }
  if (got == 0) return false;
  std::size_t start = 0;
  // The mark is the first byte of the whole stream, so it is cut off once and not from each piece.
  // An empty reply arrives as that single byte and leaves bytes empty.
  if (!marked) {
    marked = true;
    start = 1;
  }
  answer.bytes.append(buffer + start, static_cast<std::size_t>(got) - start);
  return true;
}

}  // namespace

ChildAnswer callInChild(const std::function<ChildReply()>& work, milliseconds limit) {
  ChildAnswer answer;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    answer.error = errno;
    return answer;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pair[0]);
    answerAsChild(pair[1], work);
  }
  // Saved before close can overwrite it. The caller must close its copy of the child's end, or the
  // stream would not end when the child does.
  const int forkError = errno;
  ::close(pair[1]);
  const system::UniqueFd socket(pair[0]);
  if (child < 0) {
    answer.error = forkError;
    return answer;
  }
  const auto deadline = steady_clock::now() + limit;
  bool marked = false;
  for (;;) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of timing out early. The deadline is
    // fixed before the loop, so pieces that trickle in do not extend it.
    const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    pollfd waiting{socket.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // Drops the pieces received so far, so that a timeout does not hand over part of a reply.
      answer = {};
      answer.error = ETIMEDOUT;
      ::kill(child, SIGKILL);
      // Reaped now only if it has ended; otherwise it stays until this process ends.
      ::waitpid(child, nullptr, WNOHANG);
      return answer;
    }
    if (!receiveSome(socket.get(), answer, marked)) break;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A stream that ends looks the same whether the reply was complete or broke off midway, so the
  // exit status has to confirm it. Work that throws exits with 1 before the mark is sent, and a
  // killed child does not count as exited.
  if (!marked || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    answer = {};
    answer.error = EPIPE;
  }
  return answer;
}

}  // namespace kel::folderlib
