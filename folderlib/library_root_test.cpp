/*
 * Tests the parser on plain text first, then the whole search order with an environment made from
 * a map and config files in a temporary folder. The process's own variables are not consulted
 * through the lookup, so each case states exactly what is set.
 */
#include "folderlib/library_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "tests/support/process.h"

namespace kel::folderlib {
namespace {

EnvironmentLookup environmentOf(std::map<std::string, std::string> values) {
  // The map moves into the lambda, so the lookup owns its values. A name mapped to "" is returned
  // as an empty string, which differs from an unset variable.
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LibraryRoot, UserDirsValueIsUnquotedAndExpanded) {
  // The rows cover spaces around "=", escaped quotes, repeated entries, where the last one wins,
  // and values that must give nothing, such as a relative path or an unclosed quote.
  const struct {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/u/Bilder"},
      {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_PICTURES_DIR = \"/srv/photos\"\n",
       "/srv/photos"},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "/home/u/My \"Pics\""},
      {"XDG_PICTURES_DIR=$HOME/Unquoted\n", "/home/u/Unquoted"},
      {"XDG_PICTURES_DIR=\"/first\"\nXDG_PICTURES_DIR=\"/second\"\n", "/second"},
      {"XDG_PICTURES_DIR=\"relative/dir\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"/unterminated\n", std::nullopt},
      {"XDG_PICTURES_DIRS=\"/other\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = picturesDirFromUserDirs(c.text, "/home/u");
    if (c.expected) {
      ASSERT_TRUE(value) << c.text;
      EXPECT_EQ(value->string(), *c.expected) << c.text;
    } else {
      // The message is built only when the check fails, so the value is dereferenced only when it
      // holds a path.
      EXPECT_FALSE(value) << c.text << " gave " << value->string();
    }
  }
}

TEST(LibraryRoot, EnvironmentThenUserDirsThenPicturesNeverHome) {
  kel::testing::TempDir temp;
  const auto home = temp.path() / "home";
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(temp.path() / "config");
  auto writeUserDirs = [](const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text;
  };
  // The two files name different folders, so the result shows which config folder was read.
  writeUserDirs(home / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/FromFile\"\n");
  writeUserDirs(temp.path() / "config/user-dirs.dirs", "XDG_PICTURES_DIR=\"/from/config\"\n");

  const std::string h = home.string();
  // With XDG_CONFIG_HOME at the missing "none" folder the answer is Pictures, not FromFile: the
  // search does not go back to ~/.config.
  const struct {
    std::map<std::string, std::string> env;
    std::string expected;
  } cases[] = {
      {{{"HOME", h}, {"XDG_PICTURES_DIR", "/abs/pics"}}, "/abs/pics"},
      {{{"HOME", h}, {"XDG_PICTURES_DIR", "relative"}}, h + "/FromFile"},
      {{{"HOME", h}, {"XDG_PICTURES_DIR", ""}}, h + "/FromFile"},
      {{{"HOME", h}}, h + "/FromFile"},
      {{{"HOME", h}, {"XDG_CONFIG_HOME", (temp.path() / "config").string()}}, "/from/config"},
      {{{"HOME", h}, {"XDG_CONFIG_HOME", (temp.path() / "none").string()}}, h + "/Pictures"},
      // The home folder itself is never the library, whichever way it is named.
      {{{"HOME", h}, {"XDG_PICTURES_DIR", h + "/"}}, h + "/FromFile"},
      {{{"HOME", h},
        {"XDG_PICTURES_DIR", h + "/."},
        {"XDG_CONFIG_HOME", (temp.path() / "none").string()}},
       h + "/Pictures"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findLibraryRoot(environmentOf(c.env)).string(), c.expected);
  }

  // "$HOME/" expands to the home folder itself and is rejected, which leaves Pictures. This
  // overwrites the file the rows above rely on, so it has to come after them.
  writeUserDirs(home / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/\"\n");
  EXPECT_EQ(findLibraryRoot(environmentOf({{"HOME", h}})).string(), h + "/Pictures");
}

TEST(LibraryRoot, WithoutHomeUsesTheAccountsHome) {
  // The account's home differs between machines, so only the form of the path is checked.
  const auto root = findLibraryRoot(environmentOf({}));
  ASSERT_FALSE(root.empty());
  EXPECT_TRUE(root.is_absolute());
  EXPECT_EQ(root.filename(), "Pictures");
}

}  // namespace
}  // namespace kel::folderlib
