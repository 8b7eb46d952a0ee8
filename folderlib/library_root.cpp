/*
 * Finds the pictures folder by trying one source after another and taking the first acceptable
 * path. findLibraryRoot gets its variables through the lookup it is given and reads user-dirs.dirs
 * itself, while picturesDirFromUserDirs works only on text. A rejected value does not end the
 * search; the next source is tried.
 */
#include "folderlib/library_root.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "system/home_folder.h"

namespace kel::folderlib {

namespace {

std::filesystem::path homeFolder(const EnvironmentLookup& environment) {
  const auto home = environment("HOME");
  return system::homeFolder(home ? std::optional<std::string_view>(*home) : std::nullopt);
}

// Compares folders by their text with "." segments and trailing slashes dropped.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // "/home/u/." normalizes to "/home/u/" and then loses its slash, so it equals "/home/u". The
  // size check keeps "/" itself from becoming empty.
  auto normal = [](const std::filesystem::path& p) {
    auto text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return normal(a) == normal(b);
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> processEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> picturesDirFromUserDirs(std::string_view text,
                                                             const std::filesystem::path& home) {
  std::optional<std::filesystem::path> result;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    // The rest is moved on before any `continue` below, so a skipped line cannot be met again.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    constexpr std::string_view kKey = "XDG_PICTURES_DIR";
    if (!line.starts_with(kKey)) continue;
    line = trimmed(line.substr(kKey.size()));
    // Requiring "=" right after the key rejects longer names: XDG_PICTURES_DIRS leaves "S=" and is
    // skipped.
    if (!line.starts_with('=')) continue;
    line = trimmed(line.substr(1));

    // The value is quoted as a shell word; a backslash escapes the next character.
    std::string value;
    if (line.starts_with('"')) {
      bool closed = false;
      for (std::size_t i = 1; i < line.size(); ++i) {
        // An escaped quote is added to the value without closing it. Text after the closing quote
        // is ignored.
        if (line[i] == '\\' && i + 1 < line.size()) {
          value += line[++i];
        } else if (line[i] == '"') {
          closed = true;
          break;
        } else {
          value += line[i];
        }
      }
      if (!closed) continue;
    } else {
      value = std::string(line);
    }

    // "$HOME" is five characters long, so index 5 must be a slash or the end: "$HOME/Bilder" is
    // expanded, "$HOMEWORK/x" is not.
    if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
      if (home.empty()) continue;
      result = home.string() + value.substr(5);
    } else if (value.starts_with('/')) {
      result = value;
    }
  }
  // The last usable entry wins; a later unusable line leaves an earlier result in place.
  return result;
}

std::filesystem::path findLibraryRoot(const EnvironmentLookup& environment) {
  const std::filesystem::path home = homeFolder(environment);
  auto acceptable = [&](const std::filesystem::path& candidate) {
    return !candidate.empty() && candidate.is_absolute() && !sameFolder(candidate, home);
  };

  if (auto value = environment("XDG_PICTURES_DIR"); value && acceptable(*value)) return *value;

  std::filesystem::path configHome;
  // A relative value counts as unset. An absolute one replaces ~/.config entirely, even when it
  // holds no user-dirs.dirs.
  if (auto value = environment("XDG_CONFIG_HOME");
      value && !value->empty() && value->front() == '/') {
    configHome = *value;
  } else if (!home.empty()) {
    configHome = home / ".config";
  }
  if (!configHome.empty()) {
    std::ifstream file(configHome / "user-dirs.dirs", std::ios::binary);
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      if (auto value = picturesDirFromUserDirs(text.str(), home); value && acceptable(*value)) {
        return *value;
      }
    }
  }

  if (home.empty()) return {};
  return home / "Pictures";
}

}  // namespace kel::folderlib
