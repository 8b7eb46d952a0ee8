/*
 * Runs the name rule, the JSON scan and the file reading of Takeout sidecars against literal
 * inputs. Tables pair inputs with expected text, and a helper turns the optional wall time into a
 * string, so that a missing date and a real one are compared and printed the same way. The
 * timestamp 1577880000 used throughout is noon UTC on 1 January 2020. The last test goes through a
 * real file in a temporary directory.
 */
#include "folderlib/dates/sidecars/takeout_sidecar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/process.h"

namespace kel::folderlib::sidecars {
namespace {

using namespace std::chrono;

// "2020-01-01T12:00:00Z" for a UTC wall time; anything else is "none" or "zoneless".
std::string text(const std::optional<parsers::WallTime>& wall) {
  if (!wall) return "none";
  // Catches a nonzero offset as well, so the final Z is printed only for a time held as UTC.
  if (wall->utcOffset != minutes{0}) return "zoneless";
  const hh_mm_ss time{duration_cast<seconds>(wall->timeOfDay)};
  char buffer[40];
  // The counts are cast to long to match %ld, since their own type differs between standard
  // libraries.
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ",
                static_cast<int>(wall->day.year()), static_cast<unsigned>(wall->day.month()),
                static_cast<unsigned>(wall->day.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return buffer;
}

TEST(TakeoutSidecar, NamesTheMediaFileItDescribes) {
  const struct {
    const char* json;
    const char* media;
  } cases[] = {
      {"IMG_1.jpg.json", "IMG_1.jpg"},
      {"IMG_1.HEIC.JSON", "IMG_1.HEIC"},
      {"IMG_1.jpg.supplemental-metadata.json", "IMG_1.jpg"},
      {"IMG_1.jpg.supplemental-metad.json", "IMG_1.jpg"},
      {"IMG_1.jpg.supp.json", "IMG_1.jpg"},
      {"IMG_1.jpg..json", "IMG_1.jpg"},
      {"IMG_1.jpg(1).json", "IMG_1(1).jpg"},
      {"IMG_1.jpg.supplemental-metadata(12).json", "IMG_1(12).jpg"},
      {"IMG_1(1).jpg.json", "IMG_1(1).jpg"},
      {"P.2024.mp4.json", "P.2024.mp4"},
      {"IMG_1.jpg().json", "IMG_1.jpg()"},  // not a counter; names no photo or video
      {"IMG_1.json", "none"},
      {"IMG_1..json", "none"},
      {"IMG_1.jpg", "none"},
      {"IMG_1.jpg.xmp", "none"},
      {"json", "none"},
      {".json", "none"},
      {"(1).json", "none"},
      {".jpg.json", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(takeoutMediaName(c.json).value_or("none"), c.media) << c.json;
  }
}

// The timestamp -86400 is exactly one day before the epoch, so it must land on midnight of 31
// December 1969.
TEST(TakeoutSidecar, ReadsThePhotoTakenTimestamp) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"title":"IMG_1.jpg","creationTime":{"timestamp":"1600000000"},
          "photoTakenTime":{"timestamp":"1577880000","formatted":"Jan 1, 2020, 12:00:00 PM UTC"}})",
       "2020-01-01T12:00:00Z"},
      {R"({"photoTakenTime": {"formatted": "x", "timestamp": 1577880000}})",
       "2020-01-01T12:00:00Z"},
      {"{\n \"photoTakenTime\" : {\n  \"timestamp\" : \"1577880001\"\n }\n}",
       "2020-01-01T12:00:01Z"},
      // Before 1970.
      {R"({"photoTakenTime":{"timestamp":"-86400"}})", "1969-12-31T00:00:00Z"},
      // A key written with escapes is the same key.
      {R"({"photo\u0054akenTime":{"timestamp":"1577880000"}})", "2020-01-01T12:00:00Z"},
      // Values of every kind before it are skipped, nesting and strings with brackets included.
      {R"({"a":[1,{"b":"}]{["},[[]]],"c":"\"photoTakenTime\"","d":true,"e":null,"f":-1.5e3,
          "photoTakenTime":{"timestamp":"1577880000"}})",
       "2020-01-01T12:00:00Z"},
      // The first object without a timestamp leaves the search open.
      {R"({"photoTakenTime":{},"photoTakenTime":{"timestamp":"1577880000"}})",
       "2020-01-01T12:00:00Z"},
      // What follows the timestamp is not read: a cut file still gives it.
      {R"({"photoTakenTime":{"timestamp":"1577880000",)", "2020-01-01T12:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(takeoutPhotoTakenTime(c.json)), c.expected) << c.json;
}

// The bad timestamps fail at different checks: "1577880000.5" has 12 characters, passes the length
// limit and fails on the dot, while the 14 digits of "15778800001234" exceed the limit. In the
// unterminated case the string ends at the quote before photoTakenTime, and the letter found where
// a comma or brace is due stops the scan.
TEST(TakeoutSidecar, IgnoresTheKeyAnywhereElse) {
  for (const char* json : {
           R"({"creationTime":{"timestamp":"1577880000"}})",
           R"({"title":"photoTakenTime","timestamp":"1577880000"})",
           R"({"description":"\"photoTakenTime\":{\"timestamp\":\"1577880000\"}"})",
           R"({"people":[{"photoTakenTime":{"timestamp":"1577880000"}}]})",
           R"({"outer":{"photoTakenTime":{"timestamp":"1577880000"}}})",
           R"({"photoTakenTime":{"inner":{"timestamp":"1577880000"}}})",
           R"({"photoTakenTime":"1577880000"})",
           R"([{"photoTakenTime":{"timestamp":"1577880000"}}])",
           R"({"photoTakenTime":{"timestamp":"0"}})",
           R"({"photoTakenTime":{"timestamp":"1577880000.5"}})",
           R"({"photoTakenTime":{"timestamp":"15778800001234"}})",
           R"({"photoTakenTime":{"timestamp":" 1577880000"}})",
           R"({"photoTakenTime":{"timestamp":""}})",
           R"({"photoTakenTime":{"timestamp":true}})",
           // Malformed before the key: nothing after the damage counts.
           R"({"a" 1,"photoTakenTime":{"timestamp":"1577880000"}})",
           R"({"a":"unterminated,"photoTakenTime":{"timestamp":"1577880000"}})",
           "{\"a\":\"\x01\",\"photoTakenTime\":{\"timestamp\":\"1577880000\"}}",
           "",
           "{",
       }) {
    EXPECT_EQ(text(takeoutPhotoTakenTime(json)), "none") << json;
  }
}

// The skipping loop counts depth up to 100000 and back to 0, where one call per bracket could
// exhaust the stack. Finding the date afterwards shows that the scan resumed right behind the last
// bracket.
TEST(TakeoutSidecar, DeepNestingCostsNoStack) {
  std::string json = R"({"a":)";
  json += std::string(100000, '[') + std::string(100000, ']');
  json += R"(,"photoTakenTime":{"timestamp":"1577880000"}})";
  EXPECT_EQ(text(takeoutPhotoTakenTime(json)), "2020-01-01T12:00:00Z");
}

TEST(TakeoutSidecar, ReadsTheSidecarFile) {
  const kel::testing::TempDir dir;
  const auto path = (dir.path() / "IMG_1.jpg.json").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << R"({"photoTakenTime":{"timestamp":"1577880000"}})";
  EXPECT_EQ(text(readTakeoutSidecarDate(path)), "2020-01-01T12:00:00Z");
  EXPECT_EQ(text(readTakeoutSidecarDate((dir.path() / "missing.json").string())), "none");
}

}  // namespace
}  // namespace kel::folderlib::sidecars
