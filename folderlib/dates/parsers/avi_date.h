// Capture dates of AVI movies: the RIFF chunks cameras write before the movie data.
#pragma once

#include <optional>
#include <string_view>

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib::parsers {

// Walks the RIFF chunks of an AVI file up to its `movi` list (never into it) and reads the
// recording time cameras put in the `IDIT` chunk of the header list, else the `ICRD` date of an
// `INFO` list. Both are wall times without zone. A file cut short is read as far as it goes.
// None when neither holds a date, or only a placeholder (see aviDateText); undetermined when the
// file is no AVI, a chunk is broken, or the walk passes its bounds. Never allocates, never throws.
FormatDate readAviDate(ByteSource& source);

// The date of an IDIT or ICRD text: the C library's "Sat May 21 10:11:12 2016" (a newline and
// NULs after it are ignored), "2016:05:21 10:11:12", "2016/05/21 10:11:12" and ISO 8601 forms.
// A text without a time of day is nullopt unless `dayAlone`, when it is the day's noon (a day
// alone names no hour; noon is least likely to move it to another day in any zone). nullopt for
// placeholders: a time within a day of the Unix epoch, as a camera whose clock was never set
// shows it.
std::optional<WallTime> aviDateText(std::string_view text, bool dayAlone);

}  // namespace kel::folderlib::parsers
