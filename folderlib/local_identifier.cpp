#include "folderlib/local_identifier.h"

#include <algorithm>

#include "folderlib/files/file_kind.h"
#include "text/escaped_bytes.h"

namespace kel::folderlib {

std::string localIdentifierOf(std::string_view directory, std::string_view stem) {
  // "/" is never part of a multi-byte sequence nor escaped, so escaping the joined path is
  // escaping each name.
  if (directory.empty()) return text::escapeInvalidBytes(stem);
  std::string joined;
  joined.reserve(directory.size() + 1 + stem.size());
  joined += directory;
  joined += '/';
  joined += stem;
  // Plain ASCII has nothing to escape: most identifiers are their joined path as it is.
  if (std::all_of(joined.begin(), joined.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return joined;
  }
  return text::escapeInvalidBytes(joined);
}

std::optional<IdentifierPath> parseLocalIdentifier(std::string_view identifier) {
  const auto bytes = text::unescapeInvalidBytes(identifier);
  if (!bytes) return std::nullopt;
  identifier = *bytes;
  std::vector<std::string> segments;
  while (true) {
    const auto slash = identifier.find('/');
    const std::string_view segment = identifier.substr(0, slash);
    if (segment.empty() || segment.front() == '.') return std::nullopt;
    // System folder names are skipped only as folders: "@eaDir.jpg" has the stem "@eaDir".
    if (slash == std::string_view::npos) {
      segments.emplace_back(segment);
      break;
    }
    if (files::isExcludedName(segment)) return std::nullopt;
    segments.emplace_back(segment);
    identifier.remove_prefix(slash + 1);
  }
  IdentifierPath path;
  path.stem = std::move(segments.back());
  segments.pop_back();
  path.directories = std::move(segments);
  return path;
}

}  // namespace kel::folderlib
