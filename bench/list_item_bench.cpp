// How many list records per second the tool can encode and write to a stream that costs nothing
// to read, through the same buffered stdio path standard output uses.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "list/timestamp.h"
#include "output/records.h"
#include "output/stdio_channels.h"

namespace {

constexpr std::int64_t kRecords = 1'000'000;

kel::output::ListItem sampleItem(std::int64_t n) {
  kel::output::ListItem item;
  item.assetId = "2024/03/IMG_" + std::to_string(n) + ".HEIC";
  item.id = item.assetId + "/0";
  item.type = "photo";
  item.filename = "IMG_" + std::to_string(n) + ".HEIC";
  item.created = "2024-03-01T12:00:00.250Z";
  item.modified = "2024-03-02T08:15:42.000Z";
  item.size = 3'141'592;
  return item;
}

// Encodes and writes a million records, flushing every 64 as list does.
void encodeAndWriteListItems(benchmark::State& state) {
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  kel::output::StdioChannels channels(null, -1);
  auto item = sampleItem(0);
  for (auto _ : state) {
    for (std::int64_t n = 0; n < kRecords; ++n) {
      item.size = n + 1;
      const auto encoded = kel::output::encodeRecord(item);
      channels.writeStdoutLine(*encoded);
      if ((n + 1) % 64 == 0) channels.flushStdout();
    }
    channels.flushStdout();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  std::fclose(null);
}
BENCHMARK(encodeAndWriteListItems)->Unit(benchmark::kMillisecond);

// Writing the two timestamp texts that each asset's records share.
void writeTimestamps(benchmark::State& state) {
  kel::photos::Instant instant{std::chrono::microseconds{1709294400250000}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel::list::writeTimestamp(instant));
    instant += std::chrono::milliseconds{1};
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(writeTimestamps);

}  // namespace

BENCHMARK_MAIN();
