/*
 * Reduces a resource name to one path component usable as a file name, or gives the caller's
 * fallback. The name is cut to its last component, copied without NUL bytes, trimmed, and only
 * then tested for emptiness or a leading dot. That order matters: "a/\0.jpg" becomes ".jpg" only
 * once the NUL is gone, and so gives the fallback.
 */
#include "export/sanitize_filename.h"

#include <array>

namespace kel::exporting {

namespace {

// UTF-8 forms of the characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leadingWhiteSpace(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailingWhiteSpace(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

// A matched character is at least one byte long, so each pass shortens text; 0, also the answer
// for empty text, ends the loop.
std::string_view trimWhiteSpace(std::string_view text) {
  while (const auto n = leadingWhiteSpace(text)) text.remove_prefix(n);
  while (const auto n = trailingWhiteSpace(text)) text.remove_suffix(n);
  return text;
}

// Trailing "/" are ignored; a name made only of "/" is "/" itself.
std::string_view lastPathComponent(std::string_view name) {
  const auto end = name.find_last_not_of('/');
  if (end == std::string_view::npos) return name.empty() ? name : name.substr(0, 1);
  name = name.substr(0, end + 1);
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::string sanitizeFilename(std::string_view name, std::string_view fallback) {
  std::string component;
  for (char c : lastPathComponent(name)) {
    if (c == '\0') continue;
    // A slash is left here only when the whole name was slashes.
    component += c == '/' ? '_' : c;
  }
  // trimmed is a view into component, so the result has to be copied before component goes away.
  const auto trimmed = trimWhiteSpace(component);
  if (trimmed.empty() || trimmed.front() == '.') return std::string(fallback);
  return std::string(trimmed);
}

}  // namespace kel::exporting
