/*
 * Holds both ends of the exchange between the tool and its forked workers. On the tool's side,
 * call() takes an idle worker or has the spawner start one, writes the request to its socket and
 * reads frames until the result. In the worker, serveCalls() picks a handler by operation byte,
 * and the handler uses receiveCall() and sendResult(). The mutex covers the spawner and the idle
 * list but not the exchange itself, so calls from several threads run side by side on different
 * workers.
 */
#include "folderlib/shares/share_worker.h"

#include <sys/socket.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "folderlib/shares/file_systems.h"
#include "processes/deadline.h"
#include "system/socket_io.h"

namespace kel::folderlib::shares {
namespace {

using namespace std::chrono;

// Frames: a 9-byte header (its kind, and a value: the progress value, or the length of the
// result's bytes, which follow it) with the descriptor passed back on the result's header.
constexpr char kProgressFrame = 'p';
constexpr char kResultFrame = 'r';
constexpr std::size_t kHeaderSize = 1 + sizeof(std::int64_t);

// Requests: the operation byte, then a header of the number of descriptors passed (1 byte, each
// on a byte of its own after the header) and the request's length (8 bytes), then its bytes.
void serveCalls(int socket, const ShareCalls& calls) {
  for (;;) {
    char operation = 0;
    if (!system::receiveAll(socket, &operation, 1)) return;
    const auto found = calls.find(operation);
    // An unknown operation ends the loop, because the unread request behind it would be taken for
    // the next operation byte.
    if (found == calls.end()) return;
    // The handler has to read its whole request, since the next byte on the socket is read as a
    // new operation.
    found->second(socket);
  }
}

bool sendHeader(int socket, char kind, std::int64_t value, int fd = -1) {
  char header[kHeaderSize];
  header[0] = kind;
  // Copied byte by byte because the value starts at offset 1, unaligned; both ends run on one
  // machine, so its byte order needs no conversion.
  std::memcpy(header + 1, &value, sizeof value);
  return system::sendWithDescriptor(socket, header, sizeof header, fd);
}

}  // namespace

std::optional<CallRequest> receiveCall(int socket) {
  char header[1 + sizeof(std::uint64_t)];
  system::UniqueFd first;
  if (!system::receiveWithDescriptor(socket, header, sizeof header, first)) return std::nullopt;
  CallRequest request;
  const auto count = static_cast<unsigned char>(header[0]);
  std::uint64_t length = 0;
  std::memcpy(&length, header + 1, sizeof length);
  // The header's own message carries the first descriptor, so with a count of 2 the loop below
  // reads just one more byte.
  if (count > 0) request.passed.push_back(std::move(first));
  for (unsigned i = 1; i < count; ++i) {
    char byte = 0;
    system::UniqueFd fd;
    if (!system::receiveWithDescriptor(socket, &byte, 1, fd)) return std::nullopt;
    request.passed.push_back(std::move(fd));
  }
  request.bytes.resize(length);
  if (!system::receiveAll(socket, request.bytes.data(), length)) return std::nullopt;
  return request;
}

bool sendProgress(int socket, std::int64_t value) {
  return sendHeader(socket, kProgressFrame, value);
}

bool sendResult(int socket, const std::string& bytes, int fd) {
  // The length goes first so the reader can size its buffer: "y" is sent as 'r', the value 1, then
  // one byte.
  return sendHeader(socket, kResultFrame, static_cast<std::int64_t>(bytes.size()), fd) &&
         system::sendAll(socket, bytes.data(), bytes.size());
}

std::unique_ptr<ShareWorker> ShareWorker::start(ShareCalls calls) {
  std::unique_ptr<ShareWorker> worker(new ShareWorker(std::move(calls)));
  if (!worker->spawner_->usable()) return nullptr;
  return worker;
}

ShareWorker* ShareWorkerOnDemand::get() {
  const std::lock_guard lock(mutex_);
  if (!tried_) {
    // Set before the attempt, so a failed start is remembered too: calls_ has been moved away by
    // then, and later callers get nullptr at once.
    tried_ = true;
    worker_ = ShareWorker::start(std::move(calls_));
  }
  return worker_.get();
}

ShareWorker::ShareWorker(ShareCalls calls)
    : spawner_(std::make_unique<processes::Spawner>(
          [calls = std::move(calls)](int socket) { serveCalls(socket, calls); })) {}

ShareWorker::~ShareWorker() {
  idle_.clear();
  // The tool ends right after: its spawner, which ends its workers, is not waited for.
  spawner_->leave();
}

// The worker never enters idle_, so no call() can pick it; the caller hands it back through
// endWorker().
processes::Child ShareWorker::startWorker(milliseconds limit) {
  const std::lock_guard lock(mutex_);
  return spawner_->start(limit);
}

void ShareWorker::endWorker(processes::Child& worker) {
  const std::lock_guard lock(mutex_);
  spawner_->end(worker);
}

ShareWorker::Answer ShareWorker::call(char operation, const std::string& request,
                                      std::vector<int> passed, milliseconds stall,
                                      const std::function<void(std::int64_t)>& progress) {
  Answer answer;
  processes::Child worker;
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      // Taking the worker out of the list makes it this call's alone, so replies to two calls
      // cannot mix on one socket.
      worker = std::move(idle_.back());
      idle_.pop_back();
    } else {
      worker = spawner_->start(kSpawnerAnswerLimit);
    }
  }
  if (!worker) {
    answer.error = EAGAIN;
    return answer;
  }
  const int socket = worker.socket.get();
  char header[1 + 1 + sizeof(std::uint64_t)];
  header[0] = operation;
  header[1] = static_cast<char>(passed.size());
  const std::uint64_t length = request.size();
  std::memcpy(header + 2, &length, sizeof length);
  // The operation byte travels alone because serveCalls() reads it before the handler receives the
  // header with its descriptor. For 'T' and "/mnt" this sends 'T', then count 0 and length 4, then
  // the four path bytes.
  bool sent = system::sendAll(socket, header, 1) &&
              system::sendWithDescriptor(socket, header + 1, sizeof header - 1,
                                         passed.empty() ? -1 : passed[0]);
  for (std::size_t i = 1; sent && i < passed.size(); ++i) {
    sent = system::sendWithDescriptor(socket, "d", 1, passed[i]);
  }
  sent = sent && system::sendAll(socket, request.data(), request.size());
  answer.error = sent ? 0 : EPIPE;
  while (answer.error == 0) {
    // The deadline is renewed for every frame: with a stall of 200 ms, a worker reporting progress
    // each 150 ms may run for any length of time.
    if (!processes::awaitReadable(socket, processes::Clock::now() + stall)) {
      answer.error = ETIMEDOUT;
      break;
    }
    char frame[kHeaderSize];
    system::UniqueFd fd;
    if (!system::receiveWithDescriptor(socket, frame, sizeof frame, fd)) {
      answer.error = EPIPE;
      break;
    }
    std::int64_t value = 0;
    std::memcpy(&value, frame + 1, sizeof value);
    if (frame[0] == kProgressFrame) {
      if (progress) progress(value);
      continue;
    }
    // A negative length is refused here, before the cast below would turn it into a huge size.
    if (frame[0] != kResultFrame || value < 0) {
      answer.error = EPROTO;
      break;
    }
    answer.bytes.resize(static_cast<std::size_t>(value));
    processes::StallReader reader(socket, stall);
    answer.error = reader.read(answer.bytes.data(), answer.bytes.size());
    answer.fd = std::move(fd);
    break;
  }
  // A worker goes back to the idle list only after its whole result was read. After a failure a
  // late reply could still arrive and be taken for the next call's answer, so that worker is ended
  // and any partial result dropped.
  const std::lock_guard lock(mutex_);
  if (answer.error == 0) {
    idle_.push_back(std::move(worker));
  } else {
    answer.bytes.clear();
    answer.fd.reset();
    spawner_->end(worker);
  }
  return answer;
}

namespace {
constexpr char kFileSystemCall = 'T';
}  // namespace

ShareCalls fileSystemCalls() {
  return {{kFileSystemCall, [](int socket) {
             const auto request = receiveCall(socket);
             // _exit skips the exit handlers and buffered output that the fork copied from the
             // tool.
             if (!request) ::_exit(0);
             struct statfs info {};
             // A failing statfs counts as not local, so a path that does not exist gives false in
             // isLocalByWorker(), while nullopt is kept for a call that failed.
             const bool local =
                 ::statfs(request->bytes.c_str(), &info) == 0 && isLocalFileSystemType(info.f_type);
             sendResult(socket, local ? "y" : "n");
           }}};
}

std::optional<bool> isLocalByWorker(ShareWorker& worker, const std::string& path,
                                    milliseconds stall) {
  const auto answer = worker.call(kFileSystemCall, path, {}, stall);
  if (answer.error != 0) return std::nullopt;
  return answer.bytes == "y";
}

}  // namespace kel::folderlib::shares
