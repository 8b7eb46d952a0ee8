// The result records the tool prints, and their one-line JSON encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kel::output {

struct AuthOutput {
  std::string status;
};

struct ListItem {
  std::string id;
  std::string assetId;
  std::string type;
  std::string filename;
  std::string created;
  std::string modified;
  std::optional<std::int64_t> size;
};

struct ExportOutput {
  std::string path;
};

// Compact JSON objects, "/" unescaped, size left out when absent. nullopt when a text is not
// valid UTF-8 and so has no JSON form.
std::optional<std::string> encodeRecord(const AuthOutput& record);
std::optional<std::string> encodeRecord(const ListItem& record);
std::optional<std::string> encodeRecord(const ExportOutput& record);

}  // namespace kel::output
