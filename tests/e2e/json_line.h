// Reads the flat JSON objects the tool prints, one per line, for checks in tests.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kel::testing {

// Members of a flat object by key: strings unescaped, numbers as their text. nullopt when the
// line is not such an object.
std::optional<std::map<std::string, std::string>> parseJsonObject(const std::string& line);

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// "2024-03-01T12:00:00.250Z" and back; nullopt for any other form.
std::optional<Millis> parseTimestamp(const std::string& text);
std::string formatTimestamp(Millis time);

}  // namespace kel::testing
