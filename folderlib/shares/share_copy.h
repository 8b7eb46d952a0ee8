// A file copy made by a share worker, for a source or destination on a share whose reads or
// writes may never return.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

#include "folderlib/shares/share_worker.h"

namespace kel::folderlib::shares {

// The copy's operation byte, answered by answerCopyCall.
inline constexpr char kCopyCall = 'C';

// Copies what is left to read of `from` (a file just opened, or a pipe) into `to`, from its
// offset 0, in a worker, calling `advance` with the bytes of each block written. Returns 0, the
// errno value of the call that failed, ETIMEDOUT when no block was written for `stall` (the
// worker is then killed and left behind, never waited for, as it may be stuck in a call the
// kernel cannot interrupt), or EAGAIN when no worker could start.
int copyByWorker(ShareWorker& worker, int from, int to, std::chrono::milliseconds stall,
                 const std::function<void(off_t bytes)>& advance);

// What a worker runs for kCopyCall.
void answerCopyCall(int socket);

}  // namespace kel::folderlib::shares
