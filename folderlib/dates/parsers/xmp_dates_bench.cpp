// The XMP date scan on hostile packets of growing size: many namespace bindings and many date
// properties under prefixes bound nowhere. The time per byte must stay flat as the packet grows.
#include <benchmark/benchmark.h>

#include <string>

#include "folderlib/dates/parsers/xmp_dates.h"

namespace {

std::string hostilePacket(std::int64_t entries) {
  std::string packet = "<d";
  for (std::int64_t i = 0; i < entries; ++i) {
    packet += " xmlns:n" + std::to_string(i) + "='http://example.com/" + std::to_string(i) + "/'";
    packet += " u" + std::to_string(i) + ":DateTimeOriginal='2001-01-01T00:00:00'";
  }
  return packet + "/>";
}

void hostileXmp(benchmark::State& state) {
  const std::string packet = hostilePacket(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel::folderlib::parsers::xmpCaptureDate(packet));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
  state.SetComplexityN(static_cast<std::int64_t>(packet.size()));
}

BENCHMARK(hostileXmp)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
