// Texts as the tool's JSON records carry them, for records and for the lines that name what a
// record would have named.
#pragma once

#include <string>
#include <string_view>

namespace kel::text {

// Appends the text as the inside of a JSON string: quotation mark, reverse solidus and the
// control characters U+0000 to U+001F escaped ("\n", "\t" and the like, else "\u00XX"), "/" and
// everything else as it is.
void appendJsonEscaped(std::string& out, std::string_view text);

// A file name's bytes as a record shows them between its quotes: invalid UTF-8 escaped
// reversibly (escapeInvalidBytes), then as above. Such a name never spans two lines nor carries
// a terminal's control sequences, whatever bytes the file system holds.
std::string nameAsInRecords(std::string_view bytes);

}  // namespace kel::text
