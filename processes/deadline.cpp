/*
 * Waits in poll slices until a steady-clock deadline, and builds a buffered socket reader on that.
 * StallReader::read copies out buffered bytes and calls fill, which refills only an empty buffer.
 * A refill sets its own deadline, so the stall limit bounds one wait, not the whole read.
 */
#include "processes/deadline.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kel::processes {

using namespace std::chrono;

int awaitReadable(std::span<pollfd> waiting, Clock::time_point deadline) {
  for (;;) {
    // Waits of a minute at most, so that a deadline far away is no overflow.
    const auto left = ceil<milliseconds>(deadline - Clock::now()).count();
    // A deadline already past clamps to 0 and still polls once; a negative timeout would block
    // without end.
    const int ready = ::poll(waiting.data(), waiting.size(),
                             static_cast<int>(std::clamp<long long>(left, 0, 60000)));
    if (ready < 0 && errno == EINTR) continue;
    // With 90000 ms left, poll gives 0 after 60000 and the loop waits out the rest.
    if (ready != 0 || left <= 60000) return ready;
  }
}

bool awaitReadable(int fd, Clock::time_point deadline) {
  pollfd waiting{fd, POLLIN, 0};
  return awaitReadable({&waiting, 1}, deadline) > 0;
}

int StallReader::read(void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    if (const int error = fill(); error != 0) return error;
    const std::size_t taken = std::min(size, end_ - start_);
    std::memcpy(bytes, buffer_.data() + start_, taken);
    start_ += taken;
    bytes += taken;
    size -= taken;
  }
  return 0;
}

int StallReader::fill() {
  if (start_ < end_) return 0;
  start_ = end_ = 0;
  const auto deadline = Clock::now() + stall_;
  for (;;) {
    if (!awaitReadable(socket_, deadline)) return ETIMEDOUT;
    // MSG_DONTWAIT keeps a false readiness from blocking past the deadline; EAGAIN returns to the
    // wait.
    const ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return EPIPE;
    end_ = static_cast<std::size_t>(got);
    return 0;
  }
}

}  // namespace kel::processes
