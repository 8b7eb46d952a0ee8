// Resource ids: "<localIdentifier>/<resourceIndex>", split at the last "/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel::photos {

std::string makeResourceId(std::string_view localIdentifier, std::size_t resourceIndex);

struct ParsedResourceId {
  enum class Outcome { ok, noSlash, invalid } outcome = Outcome::invalid;
  std::string localIdentifier;     // set when ok
  std::int64_t resourceIndex = 0;  // set when ok; never negative
};

ParsedResourceId parseResourceId(std::string_view id);

}  // namespace kel::photos
