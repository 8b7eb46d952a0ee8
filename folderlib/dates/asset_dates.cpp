#include "folderlib/dates/asset_dates.h"

#include <algorithm>

namespace kel::folderlib::dates {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

}  // namespace

photos::Instant instantRoundedDown(const timespec& time) {
  // tv_nsec is always in [0, 1e9), so flooring it floors the whole instant, negative ones too.
  return photos::Instant(seconds(time.tv_sec) + microseconds(time.tv_nsec / 1000));
}

photos::Instant instantRoundedUp(const timespec& time) {
  return photos::Instant(seconds(time.tv_sec) + microseconds((time.tv_nsec + 999) / 1000));
}

photos::FineInstant fineInstantOf(const timespec& time) {
  return {instantRoundedDown(time), static_cast<std::int32_t>(time.tv_nsec % 1000)};
}

photos::FineInstant fineInstantOf(std::int64_t nanos) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  // Floored, so that instants before the epoch keep a non-negative part below the second.
  std::int64_t secs = nanos / kNanosPerSecond;
  std::int64_t rest = nanos % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --secs;
  }
  return fineInstantOf(timespec{static_cast<time_t>(secs), static_cast<long>(rest)});
}

photos::FineInstant modificationDateOf(const files::AssetFiles& asset) {
  std::optional<photos::FineInstant> latest;
  for (const auto* list : {&asset.photos, &asset.videos, &asset.sidecars}) {
    for (const auto& file : *list) {
      const auto changed = fineInstantOf(file.info.changed);
      latest = latest ? std::max(*latest, changed) : changed;
    }
  }
  return latest.value_or(photos::FineInstant{});
}

}  // namespace kel::folderlib::dates
