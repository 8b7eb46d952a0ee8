// The library root the tool finds, for each case of tests/data/library_locations.jsonl; the
// backup command is checked against the same table (library_location_test.py), so that the two
// cannot drift apart.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "folderlib/library_root.h"
#include "tests/e2e/json_line.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// The home folder of the account in the password database.
std::string accountHome() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// The text with {tmp} and {account} put in.
std::string filledIn(std::string text, const fs::path& temp) {
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"{tmp}", temp.string()},
                                    {"{account}", accountHome()}}) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return text;
}

TEST(LibraryLocation, EveryCaseOfTheSharedTable) {
  const auto lines = linesOf(readFileBytes(sourceDir() / "tests/data/library_locations.jsonl"));
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const auto entry = parseJsonObject(line);
    ASSERT_TRUE(entry) << line;
    SCOPED_TRACE(entry->at("case"));
    TempDir temp;
    std::map<std::string, std::string> environment;
    for (const char* name : {"HOME", "XDG_PICTURES_DIR", "XDG_CONFIG_HOME"}) {
      if (entry->contains(name)) environment[name] = filledIn(entry->at(name), temp.path());
    }
    if (entry->contains("userDirsAt")) {
      const std::string at = filledIn(entry->at("userDirsAt"), temp.path());
      if (at.ends_with('/')) {
        fs::create_directories(at);
      } else {
        fs::create_directories(fs::path(at).parent_path());
        std::ofstream(at, std::ios::binary) << entry->at("userDirs");
      }
    }

    const fs::path root =
        folderlib::findLibraryRoot([&](const std::string& name) -> std::optional<std::string> {
          const auto it = environment.find(name);
          if (it == environment.end()) return std::nullopt;
          return it->second;
        });

    EXPECT_EQ(root.string(), filledIn(entry->at("root"), temp.path()));
  }
}

}  // namespace
}  // namespace kel::testing
