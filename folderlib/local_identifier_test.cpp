/*
 * Checks that localIdentifierOf and parseLocalIdentifier undo each other for names of any bytes,
 * and that the parser refuses strings the first function would not produce.
 */
#include "folderlib/local_identifier.h"

#include <gtest/gtest.h>

namespace kel::folderlib {
namespace {

// Identifiers of names that are not UTF-8 read back as the same bytes, folder by folder.
TEST(LocalIdentifier, JoinsAndParsesBackTheSameNames) {
  // Valid UTF-8 stays as it is, while a stray byte becomes a four-byte sequence. In the last row
  // the two bytes would form one character side by side, but the slash parts them, so each is
  // escaped.
  const struct {
    std::string directory;
    std::string stem;
    std::string identifier;
    std::vector<std::string> directories;
  } cases[] = {
      {"", "IMG_0001", "IMG_0001", {}},
      {"2024/03", "IMG.0001", "2024/03/IMG.0001", {"2024", "03"}},
      {"\xc3\xa9t\xc3\xa9",
       "\xef\xbf\xbd",
       "\xc3\xa9t\xc3\xa9/\xef\xbf\xbd",
       {"\xc3\xa9t\xc3\xa9"}},
      {"caf\xe9", "x\xff", "caf\xF4\x8F\xBB\xA9/x\xF4\x8F\xBB\xBF", {"caf\xe9"}},
      {"a/\xc3", "\xa9", "a/\xF4\x8F\xBB\x83/\xF4\x8F\xBA\xA9", {"a", "\xc3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(localIdentifierOf(c.directory, c.stem), c.identifier);
    const auto path = parseLocalIdentifier(c.identifier);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->directories, c.directories);
    EXPECT_EQ(path->stem, c.stem);
  }
}

TEST(LocalIdentifier, SystemFolderNamesStillNameFiles) {
  const auto atRoot = parseLocalIdentifier("@eaDir");
  ASSERT_TRUE(atRoot) << "a file @eaDir.jpg is listed, so its stem must resolve";
  EXPECT_TRUE(atRoot->directories.empty());
}

TEST(LocalIdentifier, RejectsWhatNoAssetCanHave) {
  // A raw invalid byte is refused because it would have been escaped. Escapes that together spell
  // valid UTF-8 are refused too, or one name would have two identifiers.
  for (const char* id : {"", "/", "/IMG", "IMG/", "a//IMG", ".", "..", "../IMG", "a/../IMG",
                         "a/./IMG", ".hidden", "a/.hidden/IMG", "a/.IMG", "@eaDir/IMG",
                         "a/#recycle/IMG", "#snapshot/x", "lost+found/x", "bad\xff/IMG",
                         // escapes of the bytes of the valid "\xc3\xa9"
                         "\xF4\x8F\xBB\x83\xF4\x8F\xBA\xA9/IMG"}) {
    EXPECT_FALSE(parseLocalIdentifier(id)) << id;
  }
}

}  // namespace
}  // namespace kel::folderlib
