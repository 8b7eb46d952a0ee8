/*
 * Finds a capture date in XMP text by plain substring search. For each property name in turn,
 * xmpCaptureDate has propertyValue cut out the raw value and parseDateText turn it into a wall
 * time. The values are views into the caller's packet, so nothing is copied on the way.
 */
#include "folderlib/dates/readers/xmp_dates.h"

#include <array>

namespace kel::folderlib {
namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

// The value of the first occurrence of `name` as an attribute or a simple element.
std::optional<std::string_view> propertyValue(std::string_view packet, std::string_view name) {
  for (std::size_t at = packet.find(name); at != std::string_view::npos;
       at = packet.find(name, at + 1)) {
    // The name must stand on its own: not the tail of a longer name.
    if (at > 0 && isNameChar(packet[at - 1]) && packet[at - 1] != '<') continue;
    std::size_t pos = at + name.size();
    if (pos >= packet.size()) break;
    if (at > 0 && packet[at - 1] == '<' && packet[pos] == '>') {
      const auto close = packet.find('<', pos + 1);
      if (close == std::string_view::npos) break;
      return packet.substr(pos + 1, close - pos - 1);
    }
    // A longer name such as xmp:CreateDateOld is passed over here, and the search goes on behind
    // it.
    if (isNameChar(packet[pos])) continue;
    while (pos < packet.size() && (packet[pos] == ' ' || packet[pos] == '\t' ||
                                   packet[pos] == '\r' || packet[pos] == '\n')) {
      ++pos;
    }
    // A closing tag stops here too: its '>' is no '='.
    if (pos >= packet.size() || packet[pos] != '=') continue;
    ++pos;
    while (pos < packet.size() && (packet[pos] == ' ' || packet[pos] == '\t')) ++pos;
    if (pos >= packet.size() || (packet[pos] != '"' && packet[pos] != '\'')) continue;
    const char quote = packet[pos];
    const auto end = packet.find(quote, pos + 1);
    // Without a closing quote the value has no end, so this name gives none.
    if (end == std::string_view::npos) break;
    return packet.substr(pos + 1, end - pos - 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<WallTime> xmpCaptureDate(std::string_view packet) {
  constexpr std::array<std::string_view, 3> kNames = {"exif:DateTimeOriginal",
                                                      "photoshop:DateCreated", "xmp:CreateDate"};
  for (const auto name : kNames) {
    if (const auto value = propertyValue(packet, name)) {
      // Text that does not parse, such as "soon", gives way to the next name; later occurrences of
      // the same name are not tried.
      if (const auto wall = parseDateText(*value)) return wall;
    }
  }
  return std::nullopt;
}

}  // namespace kel::folderlib
