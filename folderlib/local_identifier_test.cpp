#include "folderlib/local_identifier.h"

#include <gtest/gtest.h>

namespace kel::folderlib {
namespace {

TEST(LocalIdentifier, JoinsDirectoryAndStemAsValidUtf8) {
  EXPECT_EQ(localIdentifierOf("", "IMG_0001"), "IMG_0001");
  EXPECT_EQ(localIdentifierOf("2024/03", "IMG_0001"), "2024/03/IMG_0001");
  EXPECT_EQ(localIdentifierOf("caf\xe9", "x\xff"), "caf\xEF\xBF\xBD/x\xEF\xBF\xBD");
}

TEST(LocalIdentifier, ParsesIntoFoldersAndStem) {
  const auto path = parseLocalIdentifier("2024/03/IMG.0001");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->directories, (std::vector<std::string>{"2024", "03"}));
  EXPECT_EQ(path->stem, "IMG.0001");

  const auto atRoot = parseLocalIdentifier("@eaDir");
  ASSERT_TRUE(atRoot) << "a file @eaDir.jpg is listed, so its stem must resolve";
  EXPECT_TRUE(atRoot->directories.empty());
}

TEST(LocalIdentifier, RejectsWhatNoAssetCanHave) {
  for (const char* id : {"", "/", "/IMG", "IMG/", "a//IMG", ".", "..", "../IMG", "a/../IMG",
                         "a/./IMG", ".hidden", "a/.hidden/IMG", "a/.IMG", "@eaDir/IMG",
                         "a/#recycle/IMG", "#snapshot/x", "lost+found/x", "bad\xff/IMG"}) {
    EXPECT_FALSE(parseLocalIdentifier(id)) << id;
  }
}

}  // namespace
}  // namespace kel::folderlib
