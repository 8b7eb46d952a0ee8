/*
 * Copies a file in a worker process, so that the caller can give up on a read or write that hangs.
 * copyByWorker passes both descriptors and waits; answerCopyCall copies block by block, reports
 * progress after each, and ends with one result of four bytes, an errno value or 0.
 */
#include "folderlib/shares/share_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace kel::folderlib::shares {
namespace {

// Smaller than a local copy's blocks: on a share each block is a sign of life.
constexpr std::size_t kBlockSize = 1 << 20;

std::string resultOf(std::int32_t error) {
  return std::string(reinterpret_cast<const char*>(&error), sizeof error);
}

}  // namespace

void answerCopyCall(int socket) {
  auto request = receiveCall(socket);
  if (!request) ::_exit(0);
  if (request->passed.size() != 2 || !request->passed[0] || !request->passed[1]) {
    sendResult(socket, resultOf(EPROTO));
    return;
  }
  const int from = request->passed[0].get();
  const int to = request->passed[1].get();
  const auto buffer = std::make_unique<char[]>(kBlockSize);
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(from, buffer.get(), kBlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      sendResult(socket, resultOf(errno));
      return;
    }
    if (got == 0) break;
    for (ssize_t written = 0; written < got;) {
      // A short write is continued where it ended: after 1000000 of 1048576 bytes, the next call
      // writes 48576 at offset + 1000000.
      const ssize_t put = ::pwrite(to, buffer.get() + written,
                                   static_cast<std::size_t>(got - written), offset + written);
      if (put < 0 && errno == EINTR) continue;
      // A write of 0 bytes would repeat forever, so it ends the copy as EIO.
      if (put <= 0) {
        sendResult(socket, resultOf(put < 0 ? errno : EIO));
        return;
      }
      written += put;
    }
    offset += got;
    if (!sendProgress(socket, got)) ::_exit(0);
  }
  sendResult(socket, resultOf(0));
}

int copyByWorker(ShareWorker& worker, int from, int to, std::chrono::milliseconds stall,
                 const std::function<void(off_t bytes)>& advance) {
  const auto answer = worker.call(kCopyCall, {}, {from, to}, stall, [&](std::int64_t bytes) {
    if (advance) advance(static_cast<off_t>(bytes));
  });
  // EPIPE here concerns the worker call, not the caller's files, and is passed on as EIO.
  if (answer.error != 0) return answer.error == EPIPE ? EIO : answer.error;
  // Stands when the answer is not exactly four bytes long.
  std::int32_t error = EPROTO;
  if (answer.bytes.size() == sizeof error) {
    std::memcpy(&error, answer.bytes.data(), sizeof error);
  }
  return error;
}

}  // namespace kel::folderlib::shares
