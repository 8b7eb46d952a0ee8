// Capture dates of Sigma X3F raw files.
#pragma once

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"

namespace kel::folderlib::parsers {

// The EXIF date of the JPEG preview section, else the TIME property (camera wall time counted
// as seconds since 1970, without zone), found through the section directory at the file's end.
// None when neither is there; undetermined when the directory or a section is broken. Never
// allocates, never throws.
FormatDate readX3fDate(ByteSource& source);

}  // namespace kel::folderlib::parsers
