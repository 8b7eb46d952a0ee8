// The EXIF date reader against exiv2 on real camera JPEGs, from a warm page cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <filesystem>

#include "folderlib/dates/parsers/exif_date_tags.h"

namespace {

namespace fs = std::filesystem;

// Without KEL_SOURCE_DIR the path is relative to the current directory, so the benchmark then has
// to be started from the source root.
fs::path sample(const char* name) {
  const char* source = std::getenv("KEL_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests" / "samples" / name;
}

void fastReader(benchmark::State& state, const char* name) {
  const auto file = sample(name);
  for (auto _ : state) {
    const auto tags = kel::folderlib::parsers::readExifDateTagsFromFile(file);
    // A file without a date would time a different path through the reader, so the run ends with
    // an error instead of a figure.
    if (!tags.hasDate()) {
      state.SkipWithError("no date found");
      break;
    }
    benchmark::DoNotOptimize(tags);
  }
}

void exiv2Reader(benchmark::State& state, const char* name) {
  const auto file = sample(name).string();
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
  Exiv2::enableBMFF(true);
  for (auto _ : state) {
    // The file is opened again on every pass because readExifDateTagsFromFile opens its file on
    // every call too, which keeps file access in both timings.
    auto image = Exiv2::ImageFactory::open(file);
    image->readMetadata();
    const auto& exif = image->exifData();
    auto date = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    if (date == exif.end()) {
      state.SkipWithError("no date found");
      break;
    }
    benchmark::DoNotOptimize(date->toString());
  }
}

// Both readers are registered in turn for each sample, so their results stand next to each other
// in the report.
BENCHMARK_CAPTURE(fastReader, prairie_falcon, "prairie_falcon.jpg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(exiv2Reader, prairie_falcon, "prairie_falcon.jpg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fastReader, ship, "ship.jpg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(exiv2Reader, ship, "ship.jpg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fastReader, canon_1d, "Canon1DmkIII.jpg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(exiv2Reader, canon_1d, "Canon1DmkIII.jpg")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
