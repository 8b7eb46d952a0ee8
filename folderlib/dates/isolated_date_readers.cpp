// Readers run in processes that a processes::Spawner owns: it starts them (the reader program,
// or a reader function), kills and reaps them, so nothing here ever waits for a killed reader:
// one stuck in a read the kernel cannot interrupt (a FUSE or network file system that stopped
// answering) does not end until that read does.
#include "folderlib/dates/isolated_date_readers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <system_error>

#include "processes/deadline.h"
#include "processes/spawner.h"
#include "system/socket_io.h"

namespace kel::folderlib::dates {
namespace {

using system::receiveAll;
using system::sendAll;

using namespace std::chrono;

// 1 byte what the date is (kNoDate, kInstant, kWallClock), 8 bytes its microseconds.
constexpr std::size_t kReplySize = 9;
constexpr unsigned char kNoDate = 0;
constexpr unsigned char kInstant = 1;
constexpr unsigned char kWallClock = 2;
// What a request asks to read.
constexpr unsigned char kPhotoRequest = 0;
constexpr unsigned char kVideoRequest = 1;
constexpr unsigned char kXmpSidecarRequest = 2;
constexpr unsigned char kTakeoutSidecarRequest = 3;
// Answers the requests that arrive on `socket` with `read` (sidecars with readSidecarDate) until
// the socket closes; then ends the process. What a reader process runs.
// Request: 4-byte path length, the path's bytes, 1 byte kind of file (kPhotoRequest...).
// Reply: kReplySize bytes.
[[noreturn]] void serveReaderRequests(int socket, const CaptureDateFunction& read) {
  for (;;) {
    std::uint32_t length = 0;
    if (!receiveAll(socket, &length, sizeof length)) _exit(0);
    std::string path(length, '\0');
    unsigned char kind = 0;
    if (!receiveAll(socket, path.data(), length) || !receiveAll(socket, &kind, 1)) _exit(0);
    std::optional<parsers::CaptureTime> date;
    try {
      switch (kind) {
        case kXmpSidecarRequest:
        case kTakeoutSidecarRequest:
          if (const auto wall = sidecars::readSidecarDate(
                  path, kind == kXmpSidecarRequest ? parsers::SidecarFormat::xmp
                                                   : parsers::SidecarFormat::takeout)) {
            date = parsers::captureTimeOf(*wall);
          }
          break;
        default:
          date =
              read(std::filesystem::path(path),
                   kind == kVideoRequest ? parsers::MediaKind::video : parsers::MediaKind::photo);
      }
    } catch (...) {
    }
    unsigned char reply[kReplySize] = {};
    const std::int64_t micros = date ? date->value().count() : 0;
    reply[0] = !date ? kNoDate : date->zoned() ? kInstant : kWallClock;
    std::memcpy(reply + 1, &micros, sizeof micros);
    if (!sendAll(socket, reply, sizeof reply)) _exit(0);
  }
}

// What a reader process runs: dates without a zone go back as wall-clock time whatever the zone
// of the run, and a library that shows a stored count of seconds as local time (exiv2 on CRW)
// must show it as stored.
processes::ChildLoop readerLoop(CaptureDateFunction read) {
  return [read = std::move(read)](int socket) {
    setenv("TZ", "UTC", 1);
    tzset();
    serveReaderRequests(socket, read);
  };
}

}  // namespace

void runDateReaderSpawner(int control, pid_t parent, const CaptureDateFunction& read) {
  processes::serveSpawner(control, parent, readerLoop(read));
}

struct IsolatedDateReaders::State {
  struct Reader {
    processes::Child process;
    bool busy = false;
    std::size_t index = 0;
    steady_clock::time_point deadline;
  };

  State(int processes, milliseconds timeout)
      : timeout(timeout), readers(static_cast<std::size_t>(std::max(processes, 1))) {}

  milliseconds timeout;
  std::unique_ptr<processes::Spawner> spawner;
  std::vector<Reader> readers;
  std::map<std::uint64_t, int> hangsByDevice;
  std::optional<std::string> startFailure;

  void failedToStart(std::string why) {
    if (!startFailure) startFailure = std::move(why);
  }

  // How long the spawner may take to answer; the first answer waits for the reader program to
  // load. A spawner that takes longer is broken, and no reader is started after it.
  milliseconds spawnerLimit() const { return std::max<milliseconds>(timeout, seconds{2}); }

  // Why the spawner gave no reader, as a short phrase.
  std::string whyNoReader() const {
    switch (spawner->failure()) {
      case processes::SpawnFailure::threaded:
        return "this process runs other threads";
      case processes::SpawnFailure::cannotRun:
        return std::generic_category().message(spawner->error());
      case processes::SpawnFailure::noAnswer:
        return "it did not answer within " + std::to_string(ceil<seconds>(spawnerLimit()).count()) +
               " s";
      case processes::SpawnFailure::noChild:
        return "it could not start a reader process";
      case processes::SpawnFailure::spawnerEnded:
      case processes::SpawnFailure::none:
        break;
    }
    return "it ended without starting a reader";
  }

  void startAll() {
    for (auto& reader : readers) start(reader);
  }

  bool start(Reader& reader) {
    if (!spawner || !spawner->usable()) return false;
    reader.process = spawner->start(spawnerLimit());
    if (reader.process) return true;
    failedToStart(whyNoReader());
    return false;
  }

  void end(Reader& reader) {
    if (spawner) spawner->end(reader.process);
    reader.busy = false;
  }

  bool send(Reader& reader, const ReaderRequest& request) {
    const std::string& path = request.file.native();
    const auto length = static_cast<std::uint32_t>(path.size());
    const unsigned char kind = request.sidecar == parsers::SidecarFormat::xmp ? kXmpSidecarRequest
                               : request.sidecar == parsers::SidecarFormat::takeout
                                   ? kTakeoutSidecarRequest
                               : request.kind == parsers::MediaKind::video ? kVideoRequest
                                                                           : kPhotoRequest;
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += path;
    frame += static_cast<char>(kind);
    return sendAll(reader.process.socket.get(), frame.data(), frame.size());
  }

  // Hands the request to the reader, replacing a reader that has gone away once.
  bool assign(Reader& reader, const ReaderRequest& request, std::size_t index) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!reader.process && !start(reader)) return false;
      if (send(reader, request)) {
        reader.busy = true;
        reader.index = index;
        reader.deadline = steady_clock::now() + timeout;
        return true;
      }
      end(reader);
    }
    return false;
  }
};

IsolatedDateReaders::IsolatedDateReaders(CaptureDateFunction read, int processes,
                                         milliseconds timeout)
    : state_(std::make_unique<State>(processes, timeout)) {
  state_->spawner = std::make_unique<processes::Spawner>(readerLoop(std::move(read)));
  if (!state_->spawner->usable()) {
    throw std::system_error(state_->spawner->error(), std::generic_category(),
                            "Cannot create date readers: " + state_->whyNoReader());
  }
  state_->startAll();
}

IsolatedDateReaders::IsolatedDateReaders(const std::filesystem::path& readerProgram, int processes,
                                         milliseconds timeout)
    : state_(std::make_unique<State>(processes, timeout)) {
  // The readers start at their first request, so the program loads while this process goes on.
  // Without a spawner no reader starts, and no request is read.
  state_->spawner = std::make_unique<processes::Spawner>(readerProgram);
  if (!state_->spawner->usable()) state_->failedToStart(state_->whyNoReader());
}

IsolatedDateReaders::~IsolatedDateReaders() {
  // The readers end with the spawner.
  for (auto& reader : state_->readers) reader.process.socket.reset();
}

void IsolatedDateReaders::widen(int processes) {
  if (processes > 0 && static_cast<std::size_t>(processes) > state_->readers.size()) {
    state_->readers.resize(static_cast<std::size_t>(processes));
  }
}

std::optional<std::string> IsolatedDateReaders::startFailure() const {
  return state_->startFailure;
}

std::vector<parsers::DateAnswer<parsers::CaptureTime>> IsolatedDateReaders::readAll(
    const std::vector<ReaderRequest>& requests) {
  using Answer = parsers::DateAnswer<parsers::CaptureTime>;
  auto& readers = state_->readers;
  // However this call ends, no reader keeps a request of it: its late answer would be taken for
  // the answer to a request of the next call.
  struct EndBusyReaders {
    State& state;
    ~EndBusyReaders() {
      for (auto& reader : state.readers) {
        if (reader.busy) state.end(reader);
      }
    }
  } endBusy{*state_};
  std::vector<Answer> results(requests.size(), Answer::unknown(parsers::UnknownDate::noReader));
  auto& hangs = state_->hangsByDevice;
  std::size_t next = 0;
  std::vector<pollfd> waiting;
  for (;;) {
    for (auto& reader : readers) {
      // A request that no reader can take keeps no date.
      while (!reader.busy && next < requests.size()) {
        const std::size_t index = next++;
        const auto& device = requests[index].device;
        if (device && hangs[*device] >= kHangsPerDevice) {
          results[index] = Answer::unknown(parsers::UnknownDate::skipped);
          continue;
        }
        if (state_->assign(reader, requests[index], index)) break;
      }
    }
    waiting.clear();
    auto earliest = steady_clock::time_point::max();
    for (const auto& reader : readers) {
      if (!reader.busy) continue;
      waiting.push_back({reader.process.socket.get(), POLLIN, 0});
      earliest = std::min(earliest, reader.deadline);
    }
    if (waiting.empty()) break;
    if (processes::awaitReadable(waiting, earliest) < 0) {
      throw std::system_error(errno, std::generic_category(), "Cannot wait for date readers");
    }
    const auto now = steady_clock::now();
    for (auto& reader : readers) {
      if (!reader.busy) continue;
      const auto polled = std::find_if(waiting.begin(), waiting.end(), [&](const pollfd& p) {
        return p.fd == reader.process.socket.get();
      });
      if (polled->revents != 0) {
        unsigned char reply[kReplySize];
        if (receiveAll(reader.process.socket.get(), reply, sizeof reply)) {
          std::int64_t micros = 0;
          std::memcpy(&micros, reply + 1, sizeof micros);
          if (reply[0] == kInstant) {
            results[reader.index] =
                Answer::found(parsers::CaptureTime::instant(photos::Instant{microseconds{micros}}));
          } else if (reply[0] == kWallClock) {
            results[reader.index] =
                Answer::found(parsers::CaptureTime::wallClock(microseconds{micros}));
          } else {
            results[reader.index] = Answer::none();
          }
          reader.busy = false;
        } else {
          results[reader.index] = Answer::none();
          state_->end(reader);  // crashed
        }
      } else if (now >= reader.deadline) {
        results[reader.index] = Answer::unknown(parsers::UnknownDate::timedOut);
        if (const auto& device = requests[reader.index].device) ++hangs[*device];
        state_->end(reader);
      }
    }
  }
  return results;
}

}  // namespace kel::folderlib::dates
