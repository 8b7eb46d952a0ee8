// Reader processes: a date reader run in child processes, so that a file which crashes or hangs
// the reader costs only that file its date.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "folderlib/dates/readers/capture_date.h"

namespace kel::folderlib {

// A file for a reader process to read.
struct ReaderRequest {
  std::filesystem::path file;
  MediaKind kind = MediaKind::photo;
};

// Answers the requests of IsolatedDateReaders that arrive on `socket` with `read`, until
// the socket closes; then ends the process. What a reader process runs.
[[noreturn]] void serveDateRequests(int socket, const CaptureDateFunction& read);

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
  // Throws std::system_error when no process can be made.
  IsolatedDateReaders(CaptureDateFunction read = readCaptureDate, int processes = 2,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Readers forked from one run of `readerProgram` (`readerProgram --spawner <pid>`, which calls
  // runDateReaderSpawner on its descriptor 3). This process is not forked, so it may have other
  // threads running, and never loads the full readers' libraries. Never throws: when the program
  // cannot run or does not answer, no reader starts.
  explicit IsolatedDateReaders(const std::filesystem::path& readerProgram, int processes = 2,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~IsolatedDateReaders();
  IsolatedDateReaders(const IsolatedDateReaders&) = delete;
  IsolatedDateReaders& operator=(const IsolatedDateReaders&) = delete;

  // One date per request, in the order given; nullopt for no date, a crash or a hang. When
  // `settled` is given, it is set per request to false where the reader hung or no reader could
  // take the request (as when the reader program cannot start): another try may give a date. A
  // crash is settled: it would crash again.
  std::vector<std::optional<CaptureTime>> readAll(const std::vector<ReaderRequest>& requests,
                                                  std::vector<bool>* settled = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kel::folderlib
