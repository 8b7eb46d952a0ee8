// The arguments of the list command: an optional --since bound, or the line that says what is
// wrong with them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "photos/photo_library.h"

namespace kel::list {

// At most one member is set: date when --since named an instant (the last one wins), error (the
// whole diagnostic line) when the arguments are bad, neither when there was no --since.
struct ListSinceArg {
  std::optional<photos::FineInstant> date;
  std::optional<std::string> error;
};

// Reads "--since <ISO>" and "--since=<ISO>" from the arguments after "list", stopping at the
// first bad one. Writes nothing.
ListSinceArg parseListSinceArg(std::span<const std::string> arguments);

}  // namespace kel::list
