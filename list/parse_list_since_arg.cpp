/*
 * Goes through the arguments from left to right, one or two at a time, passing each value to
 * readTimestamp. An error returns at once and drops any instant already held.
 */
#include "list/parse_list_since_arg.h"

#include <string_view>

#include "list/timestamp.h"

namespace kel::list {

ListSinceArg parseListSinceArg(std::span<const std::string> arguments) {
  static constexpr std::string_view kOption = "--since";
  static constexpr std::string_view kOptionWithValue = "--since=";

  std::optional<photos::FineInstant> held;
  for (std::size_t p = 0; p < arguments.size();) {
    const std::string& argument = arguments[p];
    std::string_view value;
    if (argument == kOption) {
      if (p + 1 == arguments.size()) return {{}, "Missing ISO timestamp value for --since"};
      // The next argument is the value whatever it looks like, so "--since -h" reports -h as an
      // invalid timestamp.
      value = arguments[p + 1];
      p += 2;
    } else if (argument.starts_with(kOptionWithValue)) {
      value = std::string_view(argument).substr(kOptionWithValue.size());
      p += 1;
    } else {
      return {{}, "Unknown list argument: " + argument};
    }
    const auto instant = readTimestamp(value);
    if (!instant) return {{}, "Invalid ISO timestamp for --since: " + std::string(value)};
    held = instant;
  }
  return {held, std::nullopt};
}

}  // namespace kel::list
