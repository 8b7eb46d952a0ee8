/*
 * Joins an identifier and an index into one id and takes such an id apart again. The split is at
 * the last slash, so the identifier may hold slashes of its own. Parsing accepts more than
 * building produces: "X/+07" and "X/7" give the same result.
 */
#include "photos/resource_id.h"

#include <limits>

namespace kel::photos {

namespace {

// An optional sign, then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parseIndex(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Negative numbers are built downwards, because the minimum has no positive counterpart in 64
    // bits.
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      // Checked before multiplying, since signed overflow is undefined. After 922337203685477580 a
      // 7 still fits, while for an 8 the bound drops to 922337203685477579 and the text is
      // rejected.
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

std::string makeResourceId(std::string_view localIdentifier, std::size_t resourceIndex) {
  const std::string index = std::to_string(resourceIndex);
  std::string id;
  id.reserve(localIdentifier.size() + 1 + index.size());
  id += localIdentifier;
  id += '/';
  id += index;
  return id;
}

ParsedResourceId parseResourceId(std::string_view id) {
  ParsedResourceId parsed;
  const auto slash = id.rfind('/');
  if (slash == std::string_view::npos) {
    parsed.outcome = ParsedResourceId::Outcome::noSlash;
    return parsed;
  }
  const std::string_view localIdentifier = id.substr(0, slash);
  const auto index = parseIndex(id.substr(slash + 1));
  // The outcome is still its default, invalid. "-0" reads as 0 and passes this check.
  if (localIdentifier.empty() || !index || *index < 0) return parsed;
  parsed.outcome = ParsedResourceId::Outcome::ok;
  parsed.localIdentifier = localIdentifier;
  parsed.resourceIndex = *index;
  return parsed;
}

}  // namespace kel::photos
