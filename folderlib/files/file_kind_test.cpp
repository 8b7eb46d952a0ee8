/*
 * Checks kind, stem and exclusion on sample names, including near misses that must not match; the
 * loops print the name that failed.
 */
#include "folderlib/files/file_kind.h"

#include <gtest/gtest.h>

namespace kel::folderlib::files {
namespace {

TEST(FileKind, ByExtensionIgnoringCase) {
  // Only the text after the last dot decides: archive.jpg.zip is other, and so is jpg, which has
  // no dot. a.jpgx and a.mp show that an extension must match as a whole.
  const struct {
    const char* name;
    parsers::FileKind kind;
  } cases[] = {
      {"IMG_0001.JPG", parsers::FileKind::photo},     {"a.jpeg", parsers::FileKind::photo},
      {"a.HeIc", parsers::FileKind::photo},           {"raw.CR3", parsers::FileKind::photo},
      {"raw.3fr", parsers::FileKind::photo},          {"x.jxl", parsers::FileKind::photo},
      {"clip.MOV", parsers::FileKind::video},         {"clip.m2ts", parsers::FileKind::video},
      {"clip.mpeg", parsers::FileKind::video},        {"IMG_1.xmp", parsers::FileKind::sidecar},
      {"IMG_1.CR2.XMP", parsers::FileKind::sidecar},  {"IMG_1.AAE", parsers::FileKind::sidecar},
      {"IMG_1.jpg.json", parsers::FileKind::sidecar}, {"IMG_1.JSON", parsers::FileKind::sidecar},
      {"notes.txt", parsers::FileKind::other},        {"jpg", parsers::FileKind::other},
      {"archive.jpg.zip", parsers::FileKind::other},  {"trailing.", parsers::FileKind::other},
      {"a.jpgx", parsers::FileKind::other},           {"a.mp", parsers::FileKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(fileKindOf(c.name), c.kind) << c.name;
}

TEST(FileKind, StemIsTheNameUpToItsLastDot) {
  EXPECT_EQ(stemOf("IMG_1.JPG"), "IMG_1");
  // Just one extension comes off, which lets grouping find the photo name IMG_1.CR2 inside a
  // sidecar's name.
  EXPECT_EQ(stemOf("IMG_1.CR2.xmp"), "IMG_1.CR2");
  EXPECT_EQ(stemOf("noextension"), "noextension");
  EXPECT_EQ(stemOf("trailing."), "trailing");
}

TEST(FileKind, HiddenAndSystemNamesAreExcluded) {
  for (const char* name : {".thumbnails", ".Trash-1000", ".hidden.jpg", "@eaDir", "#recycle",
                           "#snapshot", "lost+found", ""}) {
    EXPECT_TRUE(isExcludedName(name)) << name;
  }
  // System names match only as a whole, so @eaDir.jpg passes, and a dot excludes only in first
  // place, as a.b shows.
  for (const char* name : {"IMG.jpg", "@eaDir.jpg", "recycle", "lost+found2", "a.b"}) {
    EXPECT_FALSE(isExcludedName(name)) << name;
  }
}

}  // namespace
}  // namespace kel::folderlib::files
