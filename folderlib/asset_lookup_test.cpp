/*
 * Checks that findAssetFiles resolves an identifier to exactly the files grouped under it, and
 * that text the library would not hand out as an identifier finds nothing. The tests write files
 * into a fixture folder and compare each result, rendered as one line of text, with the expected
 * line.
 */
#include "folderlib/asset_lookup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;

// Gives folder|stem: and then the names, photos before videos before sidecars, each followed by a
// comma. The root folder is empty text, hence the leading bar in "|IMG_1:".
std::string describe(const std::optional<files::AssetFiles>& asset) {
  if (!asset) return "none";
  std::string text = asset->directory + "|" + asset->stem + ":";
  for (const auto* list : {&asset->photos, &asset->videos, &asset->sidecars}) {
    for (const auto& file : *list) text += file.name + ",";
  }
  return text;
}

TEST(AssetLookup, FindsAssetsByFolderAndStem) {
  FolderFixture fixture;
  // Several files are near misses: IMG_10.jpg begins like IMG_1, and IMG.xmp and only.xmp are
  // sidecars without a photo or video. @eaDir.jpg is an ordinary photo; only a folder named @eaDir
  // is closed to lookups.
  for (const char* path : {"IMG_1.HEIC", "IMG_1.MOV", "IMG_1.HEIC.xmp", "IMG_10.jpg",
                           "2024/03/IMG.0001.CR2", "2024/03/IMG.0001.JPG", "2024/03/IMG.xmp",
                           "2024/03/IMG.jpg.txt", "v/clip.mp4", "v/only.xmp", "@eaDir.jpg"}) {
    fixture.write(path);
  }
  const struct {
    const char* id;
    const char* expected;
  } cases[] = {
      {"IMG_1", "|IMG_1:IMG_1.HEIC,IMG_1.MOV,IMG_1.HEIC.xmp,"},
      {"IMG_10", "|IMG_10:IMG_10.jpg,"},
      {"2024/03/IMG.0001", "2024/03|IMG.0001:IMG.0001.CR2,IMG.0001.JPG,"},
      {"v/clip", "v|clip:clip.mp4,"},
      {"@eaDir", "|@eaDir:@eaDir.jpg,"},
      {"IMG", "none"},
      {"2024/03/IMG", "none"},
      {"v/only", "none"},
      {"img_1", "none"},
      {"2024/IMG.0001", "none"},
      {"2024/03/IMG.0001/0", "none"},
      {"2024/../IMG_1", "none"},
      {"./IMG_1", "none"},
      {"/IMG_1", "none"},
      {"2024//03/IMG.0001", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(findAssetFiles(fixture.root(), c.id)), c.expected) << c.id;
  }
}

TEST(AssetLookup, FindsTakeoutSidecarsAsTheWalkGroupsThem) {
  FolderFixture fixture;
  // IMG_3.jpg(1).json describes IMG_3(1).jpg, which is not written, so that sidecar alone must not
  // make an asset.
  for (const char* path :
       {"t/IMG_1.jpg", "t/IMG_1.jpg.supplemental-metadata.json", "t/IMG_1(1).jpg",
        "t/IMG_1.jpg(1).json", "t/IMG_1.jpg.supplemental-metadata(1).json", "t/IMG_2.mp4",
        "t/IMG_2.mp4.json", "t/IMG_3.jpg(1).json"}) {
    fixture.write(path);
  }
  const struct {
    const char* id;
    const char* expected;
  } cases[] = {
      {"t/IMG_1", "t|IMG_1:IMG_1.jpg,IMG_1.jpg.supplemental-metadata.json,"},
      {"t/IMG_1(1)",
       "t|IMG_1(1):IMG_1(1).jpg,IMG_1.jpg(1).json,IMG_1.jpg.supplemental-metadata(1).json,"},
      {"t/IMG_2", "t|IMG_2:IMG_2.mp4,IMG_2.mp4.json,"},
      {"t/IMG_3(1)", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(findAssetFiles(fixture.root(), c.id)), c.expected) << c.id;
  }
}

TEST(AssetLookup, NeverReachesHiddenSystemOrOutsideEntries) {
  FolderFixture fixture;
  fixture.write(".hidden/a.jpg");
  fixture.write("@eaDir/b.jpg");
  fixture.write("lost+found/c.jpg");
  fixture.write(".d.jpg");
  fixture.write("sub/e.jpg");
  std::filesystem::create_directories(fixture.scratch() / "outside");
  // This file is really written, so that a lookup which left the root would have something to
  // find.
  std::ofstream(fixture.scratch() / "outside/f.jpg") << "x";
  // The link leads from sub back to the root, so sub/up/sub/e names an existing file, but only
  // through a folder already on the path.
  fixture.link("..", "sub/up");
  for (const char* id : {".hidden/a", "@eaDir/b", "lost+found/c", ".d", "../outside/f",
                         "sub/../../outside/f", "sub/up/sub/e", "sub/up/up/sub/e"}) {
    EXPECT_EQ(describe(findAssetFiles(fixture.root(), id)), "none") << id;
  }
  // The plain path still finds the file, which shows that the refusals above come from the route
  // taken.
  EXPECT_EQ(describe(findAssetFiles(fixture.root(), "sub/e")), "sub|e:e.jpg,");
}

// Every name has its own identifier, and each identifier opens exactly its name's files.
TEST(AssetLookup, NamesThatAreNotUtf8ResolveByTheirEscapedForm) {
  FolderFixture fixture;
  // Some names differ only in bytes that are not valid UTF-8, such as the two that begin with bad.
  // Putting one replacement character for each such byte would make them the same.
  for (const char* path :
       {"caf\xe9/IMG\xff.jpg", "caf\xe9/IMG\xff.mov", "x/a\xef\xbf\xbd.jpg", "x/a\xfe.jpg",
        "x/bad\xff\xfe.jpg", "x/bad\xfe\xff.jpg", "x/p\x80.jpg", "x/p\xf4\x8f\xba\x80.jpg"}) {
    fixture.write(path);
  }
  // An invalid byte b appears in an identifier as the character U+10FE00 + b: 0xe9 becomes
  // U+10FEE9, encoded as F4 8F BB A9. If a name already holds such a character, each of its four
  // bytes is escaped in turn, so that it cannot be mistaken for the escaped byte.
  const struct {
    const char* id;
    const char* expected;
  } cases[] = {
      {"caf\xF4\x8F\xBB\xA9/IMG\xF4\x8F\xBB\xBF", "caf\xe9|IMG\xff:IMG\xff.jpg,IMG\xff.mov,"},
      {"x/a\xEF\xBF\xBD", "x|a\xef\xbf\xbd:a\xef\xbf\xbd.jpg,"},
      {"x/a\xF4\x8F\xBB\xBE", "x|a\xfe:a\xfe.jpg,"},
      {"x/bad\xF4\x8F\xBB\xBF\xF4\x8F\xBB\xBE", "x|bad\xff\xfe:bad\xff\xfe.jpg,"},
      {"x/bad\xF4\x8F\xBB\xBE\xF4\x8F\xBB\xBF", "x|bad\xfe\xff:bad\xfe\xff.jpg,"},
      // The escape of byte 0x80, and a name that holds that escape's character itself.
      {"x/p\xF4\x8F\xBA\x80", "x|p\x80:p\x80.jpg,"},
      {"x/p\xF4\x8F\xBB\xB4\xF4\x8F\xBA\x8F\xF4\x8F\xBA\xBA\xF4\x8F\xBA\x80",
       "x|p\xf4\x8f\xba\x80:p\xf4\x8f\xba\x80.jpg,"},
      // Raw bytes and replacement characters are not identifiers the library hands out.
      {"caf\xe9/IMG\xff", "none"},
      {"caf\xEF\xBF\xBD/IMG\xEF\xBF\xBD", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(findAssetFiles(fixture.root(), c.id)), c.expected) << c.id;
  }
}

}  // namespace
}  // namespace kel::folderlib
