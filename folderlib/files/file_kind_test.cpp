#include "folderlib/files/file_kind.h"

#include <gtest/gtest.h>

namespace kel::folderlib {
namespace {

TEST(FileKind, ByExtensionIgnoringCase) {
  const struct {
    const char* name;
    FileKind kind;
  } cases[] = {
      {"IMG_0001.JPG", FileKind::photo},     {"a.jpeg", FileKind::photo},
      {"a.HeIc", FileKind::photo},           {"raw.CR3", FileKind::photo},
      {"raw.3fr", FileKind::photo},          {"x.jxl", FileKind::photo},
      {"clip.MOV", FileKind::video},         {"clip.m2ts", FileKind::video},
      {"clip.mpeg", FileKind::video},        {"IMG_1.xmp", FileKind::sidecar},
      {"IMG_1.CR2.XMP", FileKind::sidecar},  {"IMG_1.AAE", FileKind::sidecar},
      {"IMG_1.jpg.json", FileKind::sidecar}, {"IMG_1.JSON", FileKind::sidecar},
      {"notes.txt", FileKind::other},        {"jpg", FileKind::other},
      {"archive.jpg.zip", FileKind::other},  {"trailing.", FileKind::other},
      {"a.jpgx", FileKind::other},           {"a.mp", FileKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(fileKindOf(c.name), c.kind) << c.name;
}

TEST(FileKind, StemIsTheNameUpToItsLastDot) {
  EXPECT_EQ(stemOf("IMG_1.JPG"), "IMG_1");
  EXPECT_EQ(stemOf("IMG_1.CR2.xmp"), "IMG_1.CR2");
  EXPECT_EQ(stemOf("noextension"), "noextension");
  EXPECT_EQ(stemOf("trailing."), "trailing");
}

TEST(FileKind, HiddenAndSystemNamesAreExcluded) {
  for (const char* name : {".thumbnails", ".Trash-1000", ".hidden.jpg", "@eaDir", "#recycle",
                           "#snapshot", "lost+found", ""}) {
    EXPECT_TRUE(isExcludedName(name)) << name;
  }
  for (const char* name : {"IMG.jpg", "@eaDir.jpg", "recycle", "lost+found2", "a.b"}) {
    EXPECT_FALSE(isExcludedName(name)) << name;
  }
}

}  // namespace
}  // namespace kel::folderlib
