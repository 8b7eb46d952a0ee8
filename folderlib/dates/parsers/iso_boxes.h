// The boxes of ISO base media files (HEIF, MP4, QuickTime, CR3), read through a ByteSource.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "folderlib/dates/parsers/byte_source.h"

namespace kel::folderlib::parsers {

struct IsoBox {
  char type[4] = {};
  std::uint64_t start = 0;         // offset of the box header
  std::uint64_t contentStart = 0;  // offset of the first byte after the header
  std::uint64_t end = 0;           // offset just past the box

  bool is(std::string_view name) const { return name == std::string_view(type, 4); }
  std::uint32_t typeCode() const;
};

// The box whose header starts at `offset`, which must end by `end` (a size of 0 runs to `end`).
// nullopt when the header cannot be read or its size is impossible.
std::optional<IsoBox> readIsoBox(ByteSource& source, std::uint64_t offset, std::uint64_t end);

enum class BoxSearch { found, absent, malformed };

// Looks for the first box named `type` among the boxes that fill [begin, end), looking at no
// more than kMaxBoxesPerLevel of them. `absent` only when the boxes fill the range exactly;
// `malformed` when a header is broken or there are too many boxes.
inline constexpr int kMaxBoxesPerLevel = 1024;
BoxSearch findIsoBox(ByteSource& source, std::uint64_t begin, std::uint64_t end,
                     std::string_view type, IsoBox& box);

}  // namespace kel::folderlib::parsers
