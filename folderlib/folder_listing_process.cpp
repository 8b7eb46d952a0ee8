#include "folderlib/folder_listing_process.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "folderlib/dates/local_quick_dates.h"
#include "folderlib/shares/mounted_shares.h"
#include "processes/deadline.h"
#include "system/birth_stat.h"
#include "system/socket_io.h"

namespace kel::folderlib {
namespace {

using system::receiveAll;
using system::sendAll;

using namespace std::chrono;

// Requests: the operation, the path's length (4 bytes) and its bytes. Replies: any number of
// kProgress bytes while the work goes on, then kResult and the error (4 bytes). For a status, a
// result with error 0 goes on with the status, the birth time and whether the file system is
// local. A listing sends, before its result, kPlan with the folder's status, its birth time,
// whether it is local, the subfolders
// its entries name as such, and the entries whose status it then reads, in the folder's own
// order (name order was slower on a share); then one kStatted per such entry, in that order,
// with the error and, when it is 0, the status and the birth time. So when one entry's status never
// comes, the caller knows which one, and has all the statuses read before it.
constexpr char kList = 'L';
constexpr char kStatus = 'S';
constexpr char kProgress = 'p';
constexpr char kPlan = 'P';
constexpr char kStatted = 's';
constexpr char kResult = 'r';

// Copies the value's bytes in memory layout, so T must be trivially copyable and both ends must
// agree on its layout. Strings go through putName instead.
template <typename T>
void put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putName(std::string& out, const std::string& name) {
  put(out, static_cast<std::uint32_t>(name.size()));
  out += name;
}

// The mount table first: a share whose statfs stalls can still be listed. Remembered per device,
// as a walk asks about every folder.
bool isLocal(int fd, dev_t device) {
  static std::map<dev_t, bool> known;
  if (const auto found = known.find(device); found != known.end()) return found->second;
  bool local = false;
  if (const auto byTable = shares::isLocalByMountTable(device)) {
    local = *byTable;
  } else {
    struct statfs info {};
    local = ::fstatfs(fd, &info) == 0 && shares::isLocalFileSystemType(info.f_type);
  }
  known.emplace(device, local);
  return local;
}

// One entry's kStatted message.
void appendStatus(std::string& out, int dirFd, const PendingEntry& entry) {
  struct stat status {};
  std::int64_t bornNs = 0;
  const int error = system::statWithBirth(dirFd, entry.name.c_str(), 0, status, bornNs);
  out += kStatted;
  put(out, static_cast<std::int32_t>(error));
  if (error == 0) {
    put(out, status);
    put(out, bornNs);
  }
}

// Reads the entries' statuses in order and sends one kStatted each. A status read may never
// return, and the caller must then have every status read before it: a second thread sends
// what has been read every few milliseconds, so the statuses go out in batches rather than one
// message (and one wake-up of the caller) per entry, yet none waits behind a stuck call.
bool sendStatuses(int socket, int dirFd, const std::vector<PendingEntry>& pending) {
  constexpr auto kFlushEvery = 20ms;
  std::mutex mutex;
  std::condition_variable wake;
  std::string unsent;
  bool done = false;
  bool sent = true;
  std::thread sender;
  try {
    sender = std::thread([&] {
      std::unique_lock lock(mutex);
      for (;;) {
        wake.wait_for(lock, kFlushEvery, [&] { return done; });
        std::string batch;
        batch.swap(unsent);
        const bool last = done;
        lock.unlock();
        const bool ok = batch.empty() || sendAll(socket, batch.data(), batch.size());
        lock.lock();
        sent = sent && ok;
        if (last || !sent) return;
      }
    });
  } catch (const std::system_error&) {
    // No second thread here (a process limit): each status goes out as soon as it is read.
    for (const auto& entry : pending) {
      std::string one;
      appendStatus(one, dirFd, entry);
      if (!sendAll(socket, one.data(), one.size())) return false;
    }
    return true;
  }
  for (const auto& entry : pending) {
    std::string one;
    appendStatus(one, dirFd, entry);
    std::lock_guard lock(mutex);
    if (!sent) break;
    unsent += one;
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_one();
  sender.join();
  return sent;
}

std::string answer(int socket, char operation, const std::string& path) {
  std::string reply(1, kResult);
  const int flags = O_RDONLY | O_CLOEXEC | (operation == kList ? O_DIRECTORY : O_PATH);
  system::UniqueFd fd(::open(path.c_str(), flags));
  struct stat info {};
  std::int64_t bornNs = 0;
  if (!fd) {
    put(reply, static_cast<std::int32_t>(errno));
    return reply;
  }
  if (const int error = system::statWithBirth(fd.get(), "", AT_EMPTY_PATH, info, bornNs);
      error != 0) {
    put(reply, static_cast<std::int32_t>(error));
    return reply;
  }
  const bool local = isLocal(fd.get(), info.st_dev);
  if (operation != kList) {
    put(reply, std::int32_t{0});
    put(reply, info);
    put(reply, bornNs);
    put(reply, static_cast<unsigned char>(local));
    return reply;
  }
  ListingOptions options;
  options.progress = [socket] { sendAll(socket, &kProgress, 1); };
  DirectoryEntries entries;
  if (const int error = readDirectoryEntries(fd.get(), entries, options); error != 0) {
    put(reply, static_cast<std::int32_t>(error));
    return reply;
  }
  std::string plan(1, kPlan);
  put(plan, info);
  put(plan, bornNs);
  put(plan, static_cast<unsigned char>(local));
  put(plan, static_cast<std::uint32_t>(entries.subdirectories.size()));
  for (const auto& name : entries.subdirectories) putName(plan, name);
  put(plan, static_cast<std::uint32_t>(entries.pending.size()));
  for (const auto& entry : entries.pending) {
    putName(plan, entry.name);
    put(plan, entry.kind);
  }
  if (!sendAll(socket, plan.data(), plan.size())) return reply;
  if (!sendStatuses(socket, fd.get(), entries.pending)) return reply;
  put(reply, std::int32_t{0});
  return reply;
}

// The answer to a request, made in this process.
FolderListingReply answerHere(char operation, const std::string& path) {
  FolderListingReply reply;
  const int flags = O_RDONLY | O_CLOEXEC | (operation == kList ? O_DIRECTORY : O_PATH);
  system::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    reply.error = errno;
    return reply;
  }
  if (const int error =
          system::statWithBirth(fd.get(), "", AT_EMPTY_PATH, reply.info, reply.bornNs);
      error != 0) {
    reply.error = error;
    return reply;
  }
  reply.local = isLocal(fd.get(), reply.info.st_dev);
  if (operation == kList) reply.error = listDirectory(fd.get(), reply.listing, ListingOptions{});
  return reply;
}

// Answers one request, whose operation byte the worker has read.
void serve(int socket, char operation) {
  std::uint32_t length = 0;
  if (!receiveAll(socket, &length, sizeof length)) ::_exit(0);
  std::string path(length, '\0');
  if (!receiveAll(socket, path.data(), length)) ::_exit(0);
  const std::string reply = answer(socket, operation, path);
  if (!sendAll(socket, reply.data(), reply.size())) ::_exit(0);
}

// Reads a reply, giving up when no byte arrives within the limit of the last one.
class ReplyReader : public processes::StallReader {
 public:
  using StallReader::StallReader;

  int readName(std::string& name) {
    std::uint32_t length = 0;
    if (const int error = read(length); error != 0) return error;
    name.resize(length);
    return read(name.data(), length);
  }
};

// The reply to a status request, after its kResult.
int readStatusResult(ReplyReader& reader, FolderListingReply& reply) {
  std::int32_t error = 0;
  if (int failed = reader.read(error); failed != 0) return failed;
  reply.error = error;
  if (error != 0) return 0;
  unsigned char local = 0;
  if (int failed = reader.read(reply.info); failed != 0) return failed;
  if (int failed = reader.read(reply.bornNs); failed != 0) return failed;
  if (int failed = reader.read(local); failed != 0) return failed;
  reply.local = local != 0;
  return 0;
}

int readPlan(ReplyReader& reader, ListingInProgress& progress) {
  unsigned char local = 0;
  if (int failed = reader.read(progress.info); failed != 0) return failed;
  if (int failed = reader.read(progress.bornNs); failed != 0) return failed;
  if (int failed = reader.read(local); failed != 0) return failed;
  progress.local = local != 0;
  std::uint32_t count = 0;
  if (int failed = reader.read(count); failed != 0) return failed;
  progress.listing.subdirectories.resize(count);
  for (auto& name : progress.listing.subdirectories) {
    if (int failed = reader.readName(name); failed != 0) return failed;
  }
  if (int failed = reader.read(count); failed != 0) return failed;
  progress.pending.resize(count);
  for (auto& entry : progress.pending) {
    if (int failed = reader.readName(entry.name); failed != 0) return failed;
    if (int failed = reader.read(entry.kind); failed != 0) return failed;
  }
  progress.planned = true;
  return 0;
}

int readStatted(ReplyReader& reader, ListingInProgress& progress) {
  std::int32_t error = 0;
  struct stat info {};
  std::int64_t bornNs = 0;
  if (int failed = reader.read(error); failed != 0) return failed;
  if (error == 0) {
    if (int failed = reader.read(info); failed != 0) return failed;
    if (int failed = reader.read(bornNs); failed != 0) return failed;
  }
  if (progress.statted == progress.pending.size()) return EPROTO;
  addEntry(progress.listing, progress.pending[progress.statted++], error, info, bornNs);
  return 0;
}

// Reads messages up to the result. What a listing has sent so far stays in `progress`, also
// when the reply stops coming.
int readReply(ReplyReader& reader, char operation, FolderListingReply& reply,
              ListingInProgress& progress) {
  for (;;) {
    char type = 0;
    if (const int error = reader.read(&type, 1); error != 0) return error;
    int failed = 0;
    if (type == kProgress) continue;
    if (type == kPlan && operation == kList && !progress.planned) {
      failed = readPlan(reader, progress);
    } else if (type == kStatted && progress.planned) {
      failed = readStatted(reader, progress);
    } else if (type == kResult && operation != kList) {
      return readStatusResult(reader, reply);
    } else if (type == kResult) {
      std::int32_t error = 0;
      if (failed = reader.read(error); failed != 0) return failed;
      reply.error = error;
      if (error != 0) return 0;
      if (!progress.planned || progress.statted != progress.pending.size()) return EPROTO;
      reply.info = progress.info;
      reply.bornNs = progress.bornNs;
      reply.local = progress.local;
      finishListing(progress.listing);
      reply.listing = std::move(progress.listing);
      return 0;
    } else {
      return EPROTO;
    }
    if (failed != 0) return failed;
  }
}

}  // namespace

shares::ShareCalls folderListingCalls() {
  return {{kList, [](int socket) { serve(socket, kList); }},
          {kStatus, [](int socket) { serve(socket, kStatus); }}};
}

FolderListingProcess::FolderListingProcess(shares::ShareWorker* workers, milliseconds stallLimit)
    : stallLimit_(stallLimit), workers_(workers) {}

FolderListingProcess::~FolderListingProcess() {
  if (workers_) workers_->endWorker(worker_);
}

FolderListingReply FolderListingProcess::list(const std::string& path) {
  ListingInProgress progress;
  auto reply = ask(kList, path, progress);
  if (reply.error != ETIMEDOUT || !progress.planned) return reply;

  // The folder was read and one entry's status never came: only that entry is lost. Those
  // after it are asked one at a time, each within the limit, until a few more stall too (a
  // server that takes one call at a time per folder answers none of them until the first).
  int stalls = 0;
  for (std::size_t i = progress.statted; i < progress.pending.size(); ++i) {
    const PendingEntry& entry = progress.pending[i];
    if (i == progress.statted || stalls >= kStallsPerListing) {
      ++stalls;
      addEntry(progress.listing, entry, ETIMEDOUT, {}, 0);
      continue;
    }
    ListingInProgress none;
    const auto status = ask(kStatus, path + "/" + entry.name, none);
    if (status.error == ETIMEDOUT) ++stalls;
    addEntry(progress.listing, entry, status.error, status.info, status.bornNs);
  }
  finishListing(progress.listing);
  reply = {};
  reply.info = progress.info;
  reply.bornNs = progress.bornNs;
  reply.local = progress.local;
  reply.listing = std::move(progress.listing);
  return reply;
}

FolderListingReply FolderListingProcess::status(const std::string& path) {
  ListingInProgress none;
  return ask(kStatus, path, none);
}

FolderListingReply FolderListingProcess::ask(char operation, const std::string& path,
                                             ListingInProgress& progress) {
  FolderListingReply reply;
  // A folder reached over local file systems only needs no process, and costs no more than where
  // no share is mounted.
  if (shares::reachesOnlyLocalFileSystems(path, shares::shareMounts()))
    return answerHere(operation, path);
  // A process that has ended (it crashed on something) is replaced once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!worker_.socket && workers_) {
      worker_ = workers_->startWorker(shares::kSpawnerAnswerLimit);
    }
    if (!worker_.socket) {
      reply.error = EAGAIN;
      return reply;
    }
    std::string request(1, operation);
    put(request, static_cast<std::uint32_t>(path.size()));
    request += path;
    int error = sendAll(worker_.socket.get(), request.data(), request.size()) ? 0 : EPIPE;
    if (error == 0) {
      ReplyReader reader(worker_.socket.get(), stallLimit_);
      reply = {};
      progress = {};
      error = readReply(reader, operation, reply, progress);
    }
    if (error == 0) return reply;
    workers_->endWorker(worker_);
    if (error == ETIMEDOUT || error == EPROTO) {
      reply = {};
      reply.error = error;
      return reply;
    }
  }
  reply = {};
  reply.error = EPIPE;
  return reply;
}

}  // namespace kel::folderlib
