#include "folderlib/dates/asset_dates.h"

#include <algorithm>

namespace kel::folderlib {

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

photos::Instant instantRoundedUp(std::int64_t nanos) {
  constexpr std::int64_t kNanosPerMicro = 1000;
  // Division rounds toward zero: up for negative values, down for positive ones.
  const std::int64_t micros = nanos / kNanosPerMicro + (nanos % kNanosPerMicro > 0 ? 1 : 0);
  return photos::Instant(microseconds(micros));
}

photos::Instant modificationDateOf(const AssetFiles& asset) {
  std::optional<photos::Instant> latest;
  for (const auto* list : {&asset.photos, &asset.videos, &asset.sidecars}) {
    for (const auto& file : *list) {
      const auto changed = instantRoundedUp(file.info.changed);
      latest = latest ? std::max(*latest, changed) : changed;
    }
  }
  return latest.value_or(photos::Instant{});
}

}  // namespace kel::folderlib
