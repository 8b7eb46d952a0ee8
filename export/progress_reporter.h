// Progress lines of one resource transfer: "export-progress <id> <pct>%", throttled to steps of
// at least 10 percentage points, with every call at 100 reported.
#pragma once

#include <cstdint>
#include <string>

#include "output/output_channels.h"
#include "photos/photo_library.h"

namespace kel::exporting {

class ProgressReporter {
 public:
  ProgressReporter(output::OutputChannels& out, std::string id);

  // Rounds the fraction to a whole percentage (halves away from zero) and writes a line when it
  // is 100 or at least 10 above the last one written. A fraction that is not a number, or whose
  // percentage does not fit 64 bits, is ignored. Calls must not overlap.
  void report(double fractionDone);

 private:
  output::OutputChannels& out_;
  std::string id_;
  std::int64_t lastReported_ = -10;  // so that a first call at 0 is reported
};

// A handler for the library that feeds one ProgressReporter, shared by all copies of it. out must
// outlive the transfer.
photos::ProgressHandler makeProgressHandler(output::OutputChannels& out, std::string id);

}  // namespace kel::exporting
