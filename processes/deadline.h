// Waiting on child processes' sockets until a deadline, or while they keep making progress.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

namespace kel::processes {

using Clock = std::chrono::steady_clock;

// Waits until one of `waiting` is readable or hung up (its revents then set), or `deadline`
// passes; a wait a signal interrupts goes on. The number of descriptors ready, 0 at the deadline,
// -1 with errno set when the wait fails.
int awaitReadable(std::span<pollfd> waiting, Clock::time_point deadline);

// The same for one descriptor: true when it is readable or hung up before the deadline.
bool awaitReadable(int fd, Clock::time_point deadline);

// Reads the replies of a child process from a socket, giving up when no byte arrives within
// `stall` of the last: a child that keeps sending (progress bytes, a long listing) may take as
// long as it needs, one that stopped is given up. Reads ahead into a buffer allocated once.
class StallReader {
 public:
  StallReader(int socket, std::chrono::milliseconds stall) : socket_(socket), stall_(stall) {}

  // 0, ETIMEDOUT when no byte came within the stall limit, or EPIPE when the child ended first.
  int read(void* data, std::size_t size);

  template <typename T>
  int read(T& value) {
    return read(&value, sizeof value);
  }

 private:
  int fill();

  int socket_;
  std::chrono::milliseconds stall_;
  std::vector<char> buffer_ = std::vector<char>(64 << 10);
  std::size_t start_ = 0;  // the unread bytes are [start_, end_)
  std::size_t end_ = 0;
};

}  // namespace kel::processes
