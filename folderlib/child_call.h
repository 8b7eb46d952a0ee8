// A call made in a forked child process, for calls into a share that may never return: the
// caller stops waiting after a limit and goes on, and the child is killed and left behind.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "system/unique_fd.h"

namespace kel::folderlib {

// What the child sends back: bytes, and a descriptor it opened (or -1).
struct ChildReply {
  std::string bytes;
  int fd = -1;
};

// What the caller gets: error is 0, ETIMEDOUT when the child had not answered within the limit,
// EPIPE when it ended without answering, or the errno value of a fork or socket that failed.
struct ChildAnswer {
  int error = 0;
  std::string bytes;
  system::UniqueFd fd;
};

// Runs `work` in a forked child and returns its reply, waiting at most `limit` for all of it.
// The child holds no descriptor of this process but standard input, output and error on
// /dev/null, so a child stuck in a call keeps no pipe or socket of the caller open; `work` opens
// what it needs by path. A child that does not answer in time is killed and never waited for,
// as it may be stuck in a call the kernel cannot interrupt. The child uses the allocator and
// system calls only, which glibc keeps usable in the child of a process with threads.
ChildAnswer callInChild(const std::function<ChildReply()>& work, std::chrono::milliseconds limit);

}  // namespace kel::folderlib
