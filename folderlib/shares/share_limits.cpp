/*
 * Starts from the default limits and replaces each one only when its variable holds an acceptable
 * number of seconds.
 */
#include "folderlib/shares/share_limits.h"

#include <charconv>
#include <cmath>

namespace kel::folderlib::shares {
namespace {

void override(const EnvironmentLookup& environment, const char* name,
              std::chrono::milliseconds& limit) {
  const auto text = environment(name);
  if (!text || text->empty()) return;
  double seconds = 0;
  const char* end = text->data() + text->size();
  const auto [last, error] = std::from_chars(text->data(), end, seconds);
  // "5s" leaves last before end. "nan" parses and passes both range comparisons, so only isfinite
  // stops it.
  if (error != std::errc{} || last != end || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > 86400) {
    return;
  }
  // 0.0001 seconds rounds to 0 ms and is raised to 1, keeping the limit above zero.
  limit = std::max(std::chrono::milliseconds(1),
                   std::chrono::milliseconds(std::llround(seconds * 1000)));
}

}  // namespace

ShareLimits shareLimitsFrom(const EnvironmentLookup& environment) {
  ShareLimits limits;
  override(environment, "KEL_PHOTOS_FOLDER_TIMEOUT", limits.folderStall);
  override(environment, "KEL_PHOTOS_EXPORT_TIMEOUT", limits.exportStall);
  return limits;
}

}  // namespace kel::folderlib::shares
