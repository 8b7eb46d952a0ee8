#include "export/progress_reporter.h"

#include <cmath>
#include <memory>
#include <optional>

namespace kel::exporting {

namespace {

std::optional<std::int64_t> roundedPercentage(double fractionDone) {
  const double percent = fractionDone * 100.0;
  // -2^63 and 2^63 are exact doubles; llround is undefined outside that range and for NaN.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(percent) || percent < -kLimit || percent >= kLimit) return std::nullopt;
  return std::llround(percent);
}

}  // namespace

ProgressReporter::ProgressReporter(output::OutputChannels& out, std::string id)
    : out_(out), id_(std::move(id)) {}

void ProgressReporter::report(double fractionDone) {
  const auto percentage = roundedPercentage(fractionDone);
  if (!percentage) return;
  // lastReported_ + 10 cannot overflow: no double below 2^63 rounds above 2^63 - 1024.
  if (*percentage != 100 && *percentage < lastReported_ + 10) return;
  lastReported_ = *percentage;
  out_.writeStderr("export-progress " + id_ + " " + std::to_string(*percentage) + "%");
}

photos::ProgressHandler makeProgressHandler(output::OutputChannels& out, std::string id) {
  return [reporter = std::make_shared<ProgressReporter>(out, std::move(id))](double fractionDone) {
    reporter->report(fractionDone);
  };
}

}  // namespace kel::exporting
