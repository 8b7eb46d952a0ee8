// Capture dates of photo and video files, read from their metadata.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "photos/photo_library.h"

namespace kel::folderlib {

enum class MediaKind { photo, video };

using CaptureDateFunction =
    std::function<std::optional<photos::Instant>(const std::filesystem::path&, MediaKind)>;

// Reads the capture date in this process: common JPEG and TIFF-based photos with
// quickCaptureDate, the rest with readCaptureDateInFull. nullopt when the file holds no readable
// date. Never throws; may crash or hang on hostile files, which is why the library calls it
// through IsolatedDateReaders.
std::optional<photos::Instant> readCaptureDate(const std::filesystem::path& file, MediaKind kind);

// The full readers alone: photos with exiv2, videos with libavformat. For files quickCaptureDate
// left unanswered; otherwise as readCaptureDate.
std::optional<photos::Instant> readCaptureDateInFull(const std::filesystem::path& file,
                                                     MediaKind kind);

struct DateRequest {
  std::filesystem::path file;
  MediaKind kind = MediaKind::photo;
};

// Answers the date requests of IsolatedDateReaders that arrive on `socket` with `read`, until
// the socket closes; then ends the process. What a reader process runs.
[[noreturn]] void serveDateRequests(int socket, const CaptureDateFunction& read);

// Runs a date reader in child processes, so a file that crashes or hangs the reader costs only
// that file its date. Create it before the process starts any thread.
class IsolatedDateReaders {
 public:
  IsolatedDateReaders(CaptureDateFunction read = readCaptureDate, int processes = 2,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Readers that run `readerProgram`, which serves the requests on its descriptor 3 with
  // serveDateRequests. The tool's own process then never loads the full readers' libraries.
  explicit IsolatedDateReaders(const std::filesystem::path& readerProgram, int processes = 2,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~IsolatedDateReaders();
  IsolatedDateReaders(const IsolatedDateReaders&) = delete;
  IsolatedDateReaders& operator=(const IsolatedDateReaders&) = delete;

  // One date per request, in the order given; nullopt for no date, a crash or a hang. When
  // `settled` is given, it is set per request to false where the reader hung or no reader could
  // take the request: another try may give a date. A crash is settled: it would crash again.
  std::vector<std::optional<photos::Instant>> readAll(const std::vector<DateRequest>& requests,
                                                      std::vector<bool>* settled = nullptr);

 private:
  IsolatedDateReaders(std::function<void(int)> readerBody, int processes,
                      std::chrono::milliseconds timeout);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kel::folderlib
