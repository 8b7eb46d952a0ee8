// The own format readers on real phone and camera files, from a warm page cache: time per file
// and the read system calls it takes (open and close come on top).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "folderlib/dates/parsers/format_readers.h"

namespace {

namespace fs = std::filesystem;
using namespace kel::folderlib;

// Without KEL_SOURCE_DIR the path is relative to the working directory, so the benchmark must then
// be started at the source root.
fs::path sample(const char* name) {
  const char* source = std::getenv("KEL_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests" / "samples" / name;
}

void formatReader(benchmark::State& state, const char* name) {
  const auto file = sample(name);
  // Format and size are looked up once, outside the timed loop. The format is dereferenced below
  // unchecked, so a captured name needs an extension that has a reader.
  const auto format = parsers::dateFormatOf(name);
  const auto size = fs::file_size(file);
  int reads = 0;
  for (auto _ : state) {
    // Each iteration opens the file anew, so the time covers opening and closing as well as
    // reading.
    parsers::FileBytes bytes(file.string(), size);
    const auto date = parsers::readFormatDate(bytes, *format);
    // An undetermined answer ends the run with an error, as its time would not be that of reading
    // a date.
    if (!date.isKnown()) {
      state.SkipWithError("undetermined");
      break;
    }
    // Overwritten, not summed: the counter shows the reads of one iteration.
    reads = bytes.readCalls();
    benchmark::DoNotOptimize(date);
  }
  state.counters["reads"] = reads;
}

BENCHMARK_CAPTURE(formatReader, heic_iphone, "IMG_5195.HEIC")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(formatReader, heic_base_offset, "spring_1440x960.heic")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(formatReader, avif, "mountains.avif")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(formatReader, mov, "quicktime-jpeg.mov")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(formatReader, mp4_moov_after_mdat, "mp42-hvc1.mp4")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(formatReader, cr3, "CanonRaw.cr3")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(formatReader, mts, "M2TS.mts")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(formatReader, x3f, "SigmaDP2.x3f")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
