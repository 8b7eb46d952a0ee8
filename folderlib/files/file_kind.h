// What a file is to the library, judged by its name alone.
#pragma once

#include <string_view>

#include "folderlib/dates/parsers/media_formats.h"

namespace kel::folderlib::files {

// The kind by extension (mediaFormatOf).
parsers::FileKind fileKindOf(std::string_view name);

// The name up to its last "."; the whole name when it has none.
std::string_view stemOf(std::string_view name);

// True for names the library never looks at: hidden entries (leading ".") and the folders that
// NAS boxes and file systems keep for themselves.
bool isExcludedName(std::string_view name);

}  // namespace kel::folderlib::files
