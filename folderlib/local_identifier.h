// Local identifiers: an asset's directory relative to the root, "/", and its stem.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::folderlib {

// The identifier of the asset with this stem in this directory ("" for the root), as valid
// UTF-8: bytes of names that are not UTF-8 are escaped reversibly (text/escaped_bytes.h), so
// that different names never share an identifier.
std::string localIdentifierOf(std::string_view directory, std::string_view stem);

struct IdentifierPath {
  std::vector<std::string> directories;  // from the root down, raw bytes
  std::string stem;                      // raw bytes
};

// The directory and file names an identifier stands for, or nullopt for one that no asset can
// have: not in the form localIdentifierOf gives, empty segments (which covers a leading "/"),
// ".", "..", segments that begin with ".", or directory names the walk skips.
std::optional<IdentifierPath> parseLocalIdentifier(std::string_view identifier);

}  // namespace kel::folderlib
