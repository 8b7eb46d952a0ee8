/*
 * Checks that the name alone picks the sidecar format, and that each reader finds the date in its
 * own kind of file and none in the other's.
 */
#include "folderlib/dates/sidecars/sidecar_date.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/process.h"

namespace kel::folderlib::sidecars {
namespace {

using namespace std::chrono;

TEST(SidecarDate, FormatByExtension) {
  // The last extension decides, in either letter case: IMG_1.jpg.json is takeout while IMG_1.jpg
  // is none. A bare "xmp" has no dot and so no extension.
  const struct {
    const char* name;
    parsers::SidecarFormat format;
  } cases[] = {
      {"IMG_1.xmp", parsers::SidecarFormat::xmp},
      {"IMG_1.CR2.XMP", parsers::SidecarFormat::xmp},
      {"IMG_1.jpg.json", parsers::SidecarFormat::takeout},
      {"IMG_1.jpg.supplemental-metadata.JSON", parsers::SidecarFormat::takeout},
      {"IMG_1.aae", parsers::SidecarFormat::none},
      {"IMG_1.jpg", parsers::SidecarFormat::none},
      {"xmp", parsers::SidecarFormat::none},
  };
  for (const auto& c : cases) EXPECT_EQ(sidecarFormatOf(c.name), c.format) << c.name;
}

TEST(SidecarDate, ReadsEachFormatWithItsOwnReader) {
  const kel::testing::TempDir dir;
  const auto xmp = (dir.path() / "a.xmp").string();
  const auto json = (dir.path() / "a.jpg.json").string();
  std::ofstream(xmp) << "<d xmp:CreateDate='2017-01-02T03:04:05'/>";
  std::ofstream(json) << R"({"photoTakenTime":{"timestamp":"1577880000"}})";

  const auto fromXmp = readSidecarDate(xmp, parsers::SidecarFormat::xmp);
  ASSERT_TRUE(fromXmp);
  EXPECT_EQ(fromXmp->day, 2017y / 1 / 2);
  // The XMP text names no zone, so the offset must stay empty rather than become UTC.
  EXPECT_FALSE(fromXmp->utcOffset);
  const auto fromJson = readSidecarDate(json, parsers::SidecarFormat::takeout);
  ASSERT_TRUE(fromJson);
  // 1577880000 s is 18262 days of 86400 s plus 43200 s: noon UTC on 2020-01-01.
  EXPECT_EQ(fromJson->day, 2020y / 1 / 1);
  EXPECT_EQ(fromJson->timeOfDay, hours{12});
  EXPECT_EQ(fromJson->utcOffset, minutes{0});

  // The format passed in chooses the reader, whatever the file's extension.
  EXPECT_FALSE(readSidecarDate(xmp, parsers::SidecarFormat::takeout));
  EXPECT_FALSE(readSidecarDate(json, parsers::SidecarFormat::xmp));
  EXPECT_FALSE(readSidecarDate(xmp, parsers::SidecarFormat::none));
}

}  // namespace
}  // namespace kel::folderlib::sidecars
