// Measures reading capture dates from every file of the given folders: in this process and
// through IsolatedDateReaders. Usage: date_readers_perftest [--processes N] [--each] <folder>...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "folderlib/metadata/capture_date.h"

namespace {

using namespace std::chrono;
using kel::folderlib::DateRequest;
using kel::folderlib::MediaKind;

// Lowercasing first lets ".MOV" match ".mov". The lambda takes unsigned char because tolower is
// undefined for negative values other than EOF. A file with no listed extension counts as a photo.
bool isVideo(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const char* video : {".mov", ".mp4", ".m4v", ".3gp", ".3g2", ".avi", ".mkv", ".webm", ".mts",
                            ".m2ts", ".mpg", ".mpeg", ".wmv"}) {
    if (ext == video) return true;
  }
  return false;
}

// Prints the total in milliseconds and the mean in microseconds: 20 files in 50 ms give 50.0 and
// 2500.0. With no files the mean is printed as 0.0 instead of dividing by zero.
void report(const char* what, std::size_t files, std::size_t dated, steady_clock::duration took) {
  const double micros = duration<double, std::micro>(took).count();
  std::printf("%-24s %6zu files %6zu dated %10.1f ms total %8.1f us/file\n", what, files, dated,
              micros / 1000, files ? micros / static_cast<double>(files) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int processes = 2;
  bool each = false;
  std::vector<DateRequest> requests;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--processes") == 0 && i + 1 < argc) {
      // The increment consumes the number, so the loop does not go on to take it for a folder.
      processes = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "--each") == 0) {
      each = true;
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
      // These text files hold no capture date and would only add undated entries to the counts.
      if (!entry.is_regular_file() || entry.path().extension() == ".md" ||
          entry.path().extension() == ".jsonl") {
        continue;
      }
      requests.push_back(
          {entry.path(), isVideo(entry.path()) ? MediaKind::video : MediaKind::photo});
    }
  }
  // Directory iteration has no specified order; sorting gives every run the same sequence.
  std::sort(requests.begin(), requests.end(),
            [](const DateRequest& a, const DateRequest& b) { return a.file < b.file; });

  // Readers first: they must be forked before anything else runs.
  const auto startedAt = steady_clock::now();
  // The readers are created after the clock starts, so the cost of starting their processes is
  // part of the isolated time.
  kel::folderlib::IsolatedDateReaders readers(kel::folderlib::readCaptureDate, processes);
  const auto dates = readers.readAll(requests);
  const auto isolated = steady_clock::now() - startedAt;
  report(("isolated, " + std::to_string(processes) + " readers").c_str(), requests.size(),
         static_cast<std::size_t>(std::count_if(dates.begin(), dates.end(),
                                                [](const auto& d) { return d.has_value(); })),
         isolated);

  const auto inProcessAt = steady_clock::now();
  std::size_t dated = 0;
  // The readers have just gone through the same files, so this pass may find them in the page
  // cache and look faster for that reason too.
  for (const auto& request : requests) {
    // Without isolation, a file that crashes the reader ends this program, where above it would
    // lose only its date.
    if (kel::folderlib::readCaptureDate(request.file, request.kind)) ++dated;
  }
  report("in process", requests.size(), dated, steady_clock::now() - inProcessAt);

  // Warm: every file once more, one by one.
  for (const auto& request : requests) {
    if (!each) break;
    const auto fileAt = steady_clock::now();
    const bool found = kel::folderlib::readCaptureDate(request.file, request.kind).has_value();
    std::printf("%10.1f us  %s  %s\n",
                duration<double, std::micro>(steady_clock::now() - fileAt).count(),
                found ? "date" : "none", request.file.filename().c_str());
  }
  return 0;
}
