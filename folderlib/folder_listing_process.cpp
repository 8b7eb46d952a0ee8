#include "folderlib/folder_listing_process.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "folderlib/dates/local_file_systems.h"
#include "folderlib/mounted_shares.h"
#include "processes/deadline.h"
#include "system/socket_io.h"

namespace kel::folderlib {
namespace {

using system::receiveAll;
using system::sendAll;

using namespace std::chrono;

// Requests: the operation, the path's length (4 bytes) and its bytes. Replies: any number of
// kProgress bytes while the work goes on, then kResult, the error (4 bytes) and, when it is 0,
// the status, whether the file system is local, and for a listing its files and subfolders.
constexpr char kList = 'L';
constexpr char kStatus = 'S';
constexpr char kProgress = 'p';
constexpr char kResult = 'r';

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
  if (const auto byTable = isLocalByMountTable(device)) {
    local = *byTable;
  } else {
    struct statfs info {};
    local = ::fstatfs(fd, &info) == 0 && isLocalFileSystemType(info.f_type);
  }
  known.emplace(device, local);
  return local;
}

std::string answer(int socket, char operation, const std::string& path) {
  std::string reply(1, kResult);
  const int flags = O_RDONLY | O_CLOEXEC | (operation == kList ? O_DIRECTORY : O_PATH);
  system::UniqueFd fd(::open(path.c_str(), flags));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    put(reply, static_cast<std::int32_t>(errno));
    return reply;
  }
  const bool local = isLocal(fd.get(), info.st_dev);
  DirectoryListing listing;
  if (operation == kList) {
    ListingOptions options;
    options.progress = [socket] { sendAll(socket, &kProgress, 1); };
    if (const int error = listDirectory(fd.get(), listing, options); error != 0) {
      put(reply, static_cast<std::int32_t>(error));
      return reply;
    }
  }
  put(reply, std::int32_t{0});
  put(reply, info);
  put(reply, static_cast<unsigned char>(local));
  if (operation != kList) return reply;
  put(reply, static_cast<std::uint32_t>(listing.files.size()));
  for (const auto& file : listing.files) {
    putName(reply, file.name);
    put(reply, file.kind);
    put(reply, file.info);
  }
  put(reply, static_cast<std::uint32_t>(listing.subdirectories.size()));
  for (const auto& name : listing.subdirectories) putName(reply, name);
  return reply;
}

// The answer to a request, made in this process.
FolderListingReply answerHere(char operation, const std::string& path) {
  FolderListingReply reply;
  const int flags = O_RDONLY | O_CLOEXEC | (operation == kList ? O_DIRECTORY : O_PATH);
  system::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd || ::fstat(fd.get(), &reply.info) != 0) {
    reply.error = errno;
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

  // Skips the progress bytes before the result.
  int awaitResult() {
    for (;;) {
      char type = 0;
      if (const int error = read(&type, 1); error != 0) return error;
      if (type == kResult) return 0;
      if (type != kProgress) return EPROTO;
    }
  }

  int readName(std::string& name) {
    std::uint32_t length = 0;
    if (const int error = read(length); error != 0) return error;
    name.resize(length);
    return read(name.data(), length);
  }
};

int readReply(ReplyReader& reader, char operation, FolderListingReply& reply) {
  std::int32_t error = 0;
  if (int failed = reader.awaitResult(); failed != 0) return failed;
  if (int failed = reader.read(error); failed != 0) return failed;
  reply.error = error;
  if (error != 0) return 0;
  unsigned char local = 0;
  if (int failed = reader.read(reply.info); failed != 0) return failed;
  if (int failed = reader.read(local); failed != 0) return failed;
  reply.local = local != 0;
  if (operation != kList) return 0;
  std::uint32_t count = 0;
  if (int failed = reader.read(count); failed != 0) return failed;
  reply.listing.files.resize(count);
  for (auto& file : reply.listing.files) {
    if (int failed = reader.readName(file.name); failed != 0) return failed;
    if (int failed = reader.read(file.kind); failed != 0) return failed;
    if (int failed = reader.read(file.info); failed != 0) return failed;
  }
  if (int failed = reader.read(count); failed != 0) return failed;
  reply.listing.subdirectories.resize(count);
  for (auto& name : reply.listing.subdirectories) {
    if (int failed = reader.readName(name); failed != 0) return failed;
  }
  return 0;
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

FolderListingReply FolderListingProcess::list(const std::string& path) { return ask(kList, path); }

FolderListingReply FolderListingProcess::status(const std::string& path) {
  return ask(kStatus, path);
}

FolderListingReply FolderListingProcess::ask(char operation, const std::string& path) {
  FolderListingReply reply;
  // A folder reached over local file systems only needs no process, and costs no more than where
  // no share is mounted.
  if (reachesOnlyLocalFileSystems(path, shareMounts())) return answerHere(operation, path);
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
      error = readReply(reader, operation, reply);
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
