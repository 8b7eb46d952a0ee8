// A file copy done by a child process, for a source on a share whose reads may never return.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace kel::folderlib {

// Copies what is left to read of `from` (a file just opened, or a pipe) into `to`, from its
// offset 0, in a forked child process, calling
// `advance` with the bytes of each block written. Returns 0, the errno value of the call that
// failed, or ETIMEDOUT when no block arrived for `stall`: the child is then killed and left
// behind, never waited for, as it may be stuck in a read the kernel cannot interrupt. Safe to
// call while other threads run: the child makes only async-signal-safe calls.
int copyInChild(int from, int to, std::chrono::milliseconds stall,
                const std::function<void(off_t bytes)>& advance);

}  // namespace kel::folderlib
