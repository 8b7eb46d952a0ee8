// Containers (QuickTime and MP4, Matroska, ASF) store their dates as counts from an epoch of their
// own. A writer without a clock leaves the count at zero or fills the field with its extreme
// value; readers then show a time at or next to an epoch, or at the far end of the field's range.
// AVI stores a text, which a camera whose clock was never set prints from a zero Unix time.
// Such a time is no date, whichever reader (this process's or the reader program's) finds it.
#pragma once

#include <chrono>

namespace kel::folderlib::parsers {

enum class ContainerClock { quickTime, matroska, asf, riff };

// True when `time` (microseconds since 1970-01-01 00:00 UTC, or of the wall clock for a time
// without zone) lies within a day of a time that `clock` shows for an unset field: QuickTime's
// 1904-01-01 and the Unix epoch (writers that put Unix time there, and all ones read as -1);
// Matroska's 2001-01-01 and its field's lowest value (1708-09-22); ASF's 1601-01-01; the Unix
// epoch for AVI's texts. A day either side, because a reset clock shows its epoch in the zone it
// was set to.
bool isPlaceholderTime(ContainerClock clock, std::chrono::microseconds time);

}  // namespace kel::folderlib::parsers
