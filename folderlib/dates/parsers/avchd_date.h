// Capture dates of AVCHD movies (.MTS, .M2TS): the MDPM date in the H.264 stream.
#pragma once

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib::parsers {

// How much of the file the reader looks at: the first access unit's SEI comes right at the
// start of the video stream.
inline constexpr std::uint64_t kAvchdScanBytes = 256 * 1024;

// Collects the start of the first H.264 video stream of an MPEG transport stream (188-byte
// packets, or 192 with the 4-byte timestamp of BDAV/AVCHD) and reads the recording date of the
// MDPM user data (UUID 17ee8c60-f84d-11d9-8cd6-0800200c9a66) in its SEI: BCD date and time with
// the zone byte (sign, hours, half hour). None when the first access unit has no MDPM date;
// undetermined when the stream is broken or the date is not in the first kAvchdScanBytes.
FormatDate readAvchdDate(ByteSource& source);

}  // namespace kel::folderlib::parsers
