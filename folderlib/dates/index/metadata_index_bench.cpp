// Cost of the metadata index on a warm run: every file of a large library looked up in walk
// order and found unchanged, then the walk finished.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "folderlib/dates/index/metadata_index.h"

namespace kel::folderlib::index {
namespace {

// Times the index through its public calls on made-up paths and stamps; no photo files are created
// or read. Paths and stamps depend only on the file number, so a later open can ask for exactly
// what an earlier one recorded. One benchmark fills an empty index, the other reopens a filled one
// and expects a hit for each file.
constexpr int kFilesPerFolder = 250;

// File 12345 gives "2001/09/IMG_012345.JPG": 12345 / 250 is 49, and 49 % 40 is 9. A year's 10,000
// files fill exactly 40 folders, so consecutive numbers stay in one folder and no folder comes
// back later.
std::string pathFor(int i) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/IMG_%06d.JPG", 2000 + i / 10000,
                (i / kFilesPerFolder) % 40, i);
  return buffer;
}

FileStamp stampFor(int i) {
  return FileStamp{.size = 3'000'000 + i,
                   .mtimeNs = 1'600'000'000'000'000'000 + i,
                   .ctimeNs = 1'700'000'000'000'000'000 + i,
                   .inode = static_cast<std::uint64_t>(1'000'000 + i)};
}

struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-index-bench-XXXXXX");
    dir = mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

void coldRun(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Scratch scratch;
    state.ResumeTiming();
    auto index = MetadataIndex::open(scratch.dir / "Pictures", scratch.dir / "cache");
    for (int i = 0; i < files; ++i) {
      benchmark::DoNotOptimize(index->lookup(pathFor(i), stampFor(i)));
      index->record(pathFor(i), stampFor(i),
                    parsers::CaptureTime::instant(photos::Instant(std::chrono::microseconds(i))));
    }
    index->finishCompleteWalk();
    // Closing writes the pending batch and prunes, so it must happen while the clock runs.
    index.reset();
    state.PauseTiming();
    // Deleted while paused, because the destructor of scratch runs after timing resumes.
    std::filesystem::remove_all(scratch.dir / "cache");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(coldRun)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void warmRun(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Scratch scratch;
  {
    auto index = MetadataIndex::open(scratch.dir / "Pictures", scratch.dir / "cache");
    for (int i = 0; i < files; ++i) {
      index->record(pathFor(i), stampFor(i),
                    parsers::CaptureTime::instant(photos::Instant(std::chrono::microseconds(i))));
    }
    index->finishCompleteWalk();
  }
  for (auto _ : state) {
    auto index = MetadataIndex::open(scratch.dir / "Pictures", scratch.dir / "cache");
    int hits = 0;
    for (int i = 0; i < files; ++i) hits += index->lookup(pathFor(i), stampFor(i)).isKnown();
    index->finishCompleteWalk();
    // A miss would mean timing something other than an unchanged library.
    if (hits != files) state.SkipWithError("warm run missed");
  }
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(warmRun)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kel::folderlib::index

BENCHMARK_MAIN();
