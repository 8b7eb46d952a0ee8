// Measures reading capture dates from every file of the given folders: in this process and
// through IsolatedDateReaders. Usage: date_readers_perftest [--processes N] [--each] [--noop]
// [--quick] <folder>...
// --quick compares the full readers alone with quickCaptureDate in this process followed by the
// readers for the files it leaves. Small dated JPEGs for it:
//   ffmpeg -f lavfi -i testsrc=size=160x120 -frames:v 1 base.jpg; cp base.jpg a.jpg ...
//   exiv2 -M"set Exif.Photo.DateTimeOriginal 2023:05:04 10:03:00" a.jpg ...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "folderlib/dates/isolated_date_readers.h"
#include "folderlib/dates/parsers/quick_capture_date.h"
#include "folderlib/dates/reader_program/capture_date.h"

namespace {

using namespace std::chrono;
using kel::folderlib::dates::ReaderRequest;
using kel::folderlib::parsers::MediaKind;

// Goes by the extension alone, without opening the file; anything not in the list, even a name
// without an extension, counts as a photo.
bool isVideo(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  // Lowercased so that CLIP.MOV matches ".mov". The lambda takes unsigned char because tolower is
  // undefined for negative char values.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const char* video : {".mov", ".mp4", ".m4v", ".3gp", ".3g2", ".avi", ".mkv", ".webm", ".mts",
                            ".m2ts", ".mpg", ".mpeg", ".wmv"}) {
    if (ext == video) return true;
  }
  return false;
}

// With 200 files in 50 ms this prints 50.0 ms total and 250.0 us/file. Zero files print 0.0, which
// keeps the division from running on an empty group.
void report(const char* what, std::size_t files, std::size_t dated, steady_clock::duration took) {
  const double micros = duration<double, std::micro>(took).count();
  std::printf("%-24s %6zu files %6zu dated %10.1f ms total %8.1f us/file\n", what, files, dated,
              micros / 1000, files ? micros / static_cast<double>(files) : 0.0);
}

std::size_t countDated(
    const std::vector<kel::folderlib::parsers::DateAnswer<kel::folderlib::parsers::CaptureTime>>&
        dates) {
  return static_cast<std::size_t>(
      std::count_if(dates.begin(), dates.end(), [](const auto& d) { return d.hasDate(); }));
}

}  // namespace

int main(int argc, char** argv) {
  int processes = 2;
  bool each = false;
  bool noop = false;
  bool quick = false;
  std::vector<ReaderRequest> requests;
  // Options and folders may be mixed in any order, since nothing is measured until all arguments
  // are read. A folder given twice has its files measured twice.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--processes") == 0 && i + 1 < argc) {
      processes = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "--noop") == 0) {
      noop = true;
      continue;
    }
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
      continue;
    }
    if (std::strcmp(argv[i], "--each") == 0) {
      each = true;
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
      // The extensions are compared as written here, so unlike in isVideo their case matters.
      if (!entry.is_regular_file() || entry.path().extension() == ".md" ||
          entry.path().extension() == ".jsonl") {
        continue;
      }
      requests.push_back(
          {entry.path(), isVideo(entry.path()) ? MediaKind::video : MediaKind::photo});
    }
  }
  if (requests.empty()) return 0;
  // Directory iteration has no specified order; sorting gives runs over the same files the same
  // sequence, and the same first file.
  std::sort(requests.begin(), requests.end(),
            [](const ReaderRequest& a, const ReaderRequest& b) { return a.file < b.file; });

  // Readers first: they must be forked before anything else runs.
  const auto startedAt = steady_clock::now();
  // --noop measures the isolation alone: the readers answer without opening the file.
  kel::folderlib::dates::CaptureDateFunction read = kel::folderlib::reader_program::readCaptureDate;
  if (quick) read = kel::folderlib::reader_program::readCaptureDateInFull;
  // Comes after the --quick choice, so with both options the forked readers answer nullopt without
  // reading.
  if (noop)
    read = [](const std::filesystem::path&,
              MediaKind) -> std::optional<kel::folderlib::parsers::CaptureTime> {
      return std::nullopt;
    };
  kel::folderlib::dates::IsolatedDateReaders readers(read, processes);
  const auto createdAt = steady_clock::now();
  // One file alone shows the delay until a first answer, apart from the throughput. It is read
  // again in the full batch below, whose clock starts only at firstAt.
  const auto first = readers.readAll({requests.front()});
  const auto firstAt = steady_clock::now();
  const auto dates = readers.readAll(requests);
  const auto isolated = steady_clock::now() - firstAt;
  std::printf("starting the readers %.1f ms, first file %.1f ms\n",
              duration<double, std::milli>(createdAt - startedAt).count(),
              duration<double, std::milli>(firstAt - createdAt).count());
  report(((quick ? "full, " : "isolated, ") + std::to_string(processes) + " readers").c_str(),
         requests.size(), countDated(dates), isolated);

  if (quick) {
    const auto quickAt = steady_clock::now();
    std::vector<ReaderRequest> rest;
    std::size_t quickDated = 0;
    for (const auto& request : requests) {
      const auto answer = kel::folderlib::parsers::quickCaptureDate(request.file, request.kind);
      // Three outcomes: unanswered files go to the rest, dated ones are counted, and those known
      // to have no date are in neither. Of 10 files with 6 dated, 1 known to be undated and 3
      // unanswered, the output says 7 answered and 3 left.
      if (!answer.isKnown()) {
        rest.push_back(request);
      } else if (answer.hasDate()) {
        ++quickDated;
      }
    }
    const auto restAt = steady_clock::now();
    // With nothing left the readers are not called, so this phase takes next to no time and
    // reports zero files.
    const auto restDates = rest.empty() ? decltype(dates){} : readers.readAll(rest);
    const auto doneAt = steady_clock::now();
    report("quick in process", requests.size(), quickDated, restAt - quickAt);
    std::printf("quick answered %zu files, left %zu\n", requests.size() - rest.size(), rest.size());
    report("readers for the rest", rest.size(), countDated(restDates), doneAt - restAt);
    // Each request was either answered by the quick reader or put in the rest, so the two dated
    // counts add up without overlap. The time runs from quickAt and covers both phases.
    report("quick, then readers", requests.size(), quickDated + countDated(restDates),
           doneAt - quickAt);
  }

  const auto inProcessAt = steady_clock::now();
  std::size_t dated = 0;
  for (const auto& request : requests) {
    // The same files once more without the isolation, for comparison with the first report. It
    // uses the function the readers had, except under --noop, which does not reach this loop: the
    // files are really read here.
    const auto date =
        quick ? kel::folderlib::reader_program::readCaptureDateInFull(request.file, request.kind)
              : kel::folderlib::reader_program::readCaptureDate(request.file, request.kind);
    if (date) ++dated;
  }
  report(quick ? "full, in process" : "in process", requests.size(), dated,
         steady_clock::now() - inProcessAt);

  // Warm: every file once more, one by one.
  for (const auto& request : requests) {
    // Without --each the loop ends before its first read.
    if (!each) break;
    const auto fileAt = steady_clock::now();
    // This is readCaptureDate even with --quick, so these times include the quick attempt, unlike
    // the full in-process pass above.
    const bool found =
        kel::folderlib::reader_program::readCaptureDate(request.file, request.kind).has_value();
    std::printf("%10.1f us  %s  %s\n",
                duration<double, std::micro>(steady_clock::now() - fileAt).count(),
                found ? "date" : "none", request.file.filename().c_str());
  }
  return 0;
}
