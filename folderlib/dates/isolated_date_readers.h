// Reader processes: a date reader run in child processes, so that a file which crashes or hangs
// the reader costs only that file its date.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "folderlib/dates/parsers/capture_time.h"
#include "folderlib/dates/parsers/date_answer.h"
#include "folderlib/dates/parsers/media_kind.h"
#include "folderlib/dates/sidecars/sidecar_date.h"

namespace kel::folderlib::dates {

// A date reader for the reader processes to run: the date of a media file of that kind, nullopt
// when it holds none.
using CaptureDateFunction = std::function<std::optional<parsers::CaptureTime>(
    const std::filesystem::path&, parsers::MediaKind)>;

// A file for a reader process to read: a media file, or a sidecar (which the reader process
// reads with the sidecar readers, whatever its date function).
struct ReaderRequest {
  ReaderRequest(std::filesystem::path file = {},
                parsers::MediaKind kind = parsers::MediaKind::photo,
                std::optional<std::uint64_t> device = std::nullopt,
                parsers::SidecarFormat sidecar = parsers::SidecarFormat::none)
      : file(std::move(file)), kind(kind), device(device), sidecar(sidecar) {}

  std::filesystem::path file;
  parsers::MediaKind kind = parsers::MediaKind::photo;
  // The file system holding the file (st_dev), when known: one whose reads hang is given up on
  // for the rest of the run.
  std::optional<std::uint64_t> device;
  parsers::SidecarFormat sidecar = parsers::SidecarFormat::none;
};

// What the reader program runs in the process IsolatedDateReaders starts: forks the readers,
// each serving `read`, at the requests arriving on `control`. Ends, with its readers, when
// `control` closes or the process `parent` ends; at once if `parent` is gone already.
[[noreturn]] void runDateReaderSpawner(int control, pid_t parent, const CaptureDateFunction& read);

// Runs a date reader in child processes, so a file that crashes or hangs the reader costs only
// that file its date. The readers end with the thread that creates them (the kernel ties the
// end-with-parent signal to that thread), so create them on one that outlives them.
class IsolatedDateReaders {
 public:
  // Readers forked from this process, which must have no other thread when it creates them.
  // Throws std::system_error when no process can be made, or this process runs other threads.
  IsolatedDateReaders(CaptureDateFunction read, int processes = 2,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Readers forked from one run of `readerProgram` (`readerProgram --spawner <pid>`, which calls
  // runDateReaderSpawner on its descriptor 3). This process is not forked, so it may have other
  // threads running, and never loads the full readers' libraries. Returns once the program is
  // started; the readers start at their first request, so the program loads meanwhile. Never
  // throws: when the program cannot run or does not answer, no reader starts.
  explicit IsolatedDateReaders(const std::filesystem::path& readerProgram, int processes = 2,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~IsolatedDateReaders();
  IsolatedDateReaders(const IsolatedDateReaders&) = delete;
  IsolatedDateReaders& operator=(const IsolatedDateReaders&) = delete;

  // One answer per request, in the order given: a reader's date or none (also for a file that
  // crashed its reader, which would crash it again); unknown when the reader timed out, when the
  // request was skipped, or when no reader could take it (see startFailure). After
  // kHangsPerDevice hangs on one device, the later requests of that device are skipped, so a
  // share that stopped answering costs the time limit about twice, not once per file.
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> readAll(
      const std::vector<ReaderRequest>& requests);

  // Keeps up to `processes` requests in flight from then on (never fewer than before): for files
  // on a share, whose cost is waiting for the server, not the CPU. The added readers start at
  // their first request.
  void widen(int processes);

  // Why readers could not start, as a short phrase ("No such file or directory", "it ended
  // without starting a reader"); nullopt while nothing failed to start.
  std::optional<std::string> startFailure() const;

  static constexpr int kHangsPerDevice = 2;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kel::folderlib::dates
