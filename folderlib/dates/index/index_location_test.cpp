/*
 * Checks the rules that decide where a library's index is stored: the cache folder, the file name
 * and the containment test. The folder cases pass their values in, so the XDG_CACHE_HOME and HOME
 * of the test run don't matter. Only the fallback to the user database depends on the machine.
 */
#include "folderlib/dates/index/index_location.h"

#include <gtest/gtest.h>

namespace kel::folderlib::index {
namespace {

TEST(MetadataIndexCacheDir, FollowsXdgCacheHomeThenHome) {
  struct Case {
    const char* xdgCacheHome;
    const char* home;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"/var/cache/u", "/home/u", "/var/cache/u/kel-photos"},
      {"relative/cache", "/home/u", "/home/u/.cache/kel-photos"},
      {"", "/home/u", "/home/u/.cache/kel-photos"},
      {nullptr, "/home/u", "/home/u/.cache/kel-photos"},
  };
  for (const Case& c : cases) {
    // An empty optional compares unequal to a path, so a missing folder fails here without being
    // dereferenced.
    EXPECT_EQ(metadataIndexCacheDir(c.xdgCacheHome, c.home), c.expected)
        << (c.xdgCacheHome ? c.xdgCacheHome : "(unset)");
  }
}

TEST(MetadataIndexCacheDir, FallsBackToTheUsersHomeWithoutAnAbsoluteHome) {
  // A relative HOME would put the cache below whatever folder the tool was started in.
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home", "."}) {
    // Streaming a null `const char*` is undefined, so unset gets a printable label.
    const char* shown = home ? home : "(unset)";
    auto dir = metadataIndexCacheDir(nullptr, home);
    ASSERT_TRUE(dir.has_value()) << shown;
    EXPECT_TRUE(dir->is_absolute()) << shown << ": " << *dir;
    // The home folder varies by user, so the unset case serves as the expected value.
    EXPECT_EQ(dir, metadataIndexCacheDir(nullptr, nullptr)) << shown;
    EXPECT_EQ(dir->filename(), "kel-photos");
    EXPECT_EQ(dir->parent_path().filename(), ".cache");
  }
}

TEST(MetadataIndexFileName, IsStableAndDiffersPerRoot) {
  std::string name = metadataIndexFileName("/home/u/Pictures");
  EXPECT_EQ(name, metadataIndexFileName("/home/u/Pictures"));
  EXPECT_NE(name, metadataIndexFileName("/home/u/Pictures2"));
  EXPECT_NE(name, metadataIndexFileName("/home/v/Pictures"));
  EXPECT_EQ(name.rfind("library-", 0), 0u);
  // 15 fixed characters plus 16 of hash make 31.
  EXPECT_EQ(name.size(), std::string("library-.sqlite").size() + 16);
  EXPECT_EQ(name.find('/'), std::string::npos);
}

TEST(IsWithin, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  };
  // "/p/library" starts with the characters of "/p/lib", yet its second component differs, so a
  // plain string prefix test would fail.
  const Case cases[] = {
      {"/p/lib", "/p/lib", true},
      {"/p/lib/.cache/x", "/p/lib", true},
      {"/p/lib/.cache", "/p/lib/", true},
      {"/p/library", "/p/lib", false},
      {"/p", "/p/lib", false},
      {"/q/lib", "/p/lib", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWithin(c.path, c.root), c.within) << c.path << " in " << c.root;
  }
}

}  // namespace
}  // namespace kel::folderlib::index
