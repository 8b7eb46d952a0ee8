/*
 * Checks which property xmpCaptureDate picks and what it refuses. Each row's properties are
 * wrapped into a packet by xmpPacket, and dateIn turns the result into text, so that one
 * comparison covers date, time, fraction and offset.
 */
#include "folderlib/dates/readers/xmp_dates.h"

#include <gtest/gtest.h>

#include <string>

#include "folderlib/dates/formats/format_test_bytes.h"

namespace kel::folderlib {
namespace {

using namespace testing;

std::string dateIn(const std::string& properties) {
  const auto wall = xmpCaptureDate(xmpPacket(properties));
  return wall ? describe(FormatDate::found(*wall)) : "none";
}

TEST(XmpCaptureDate, TakesTheFirstDatePropertyInTheFullReadersOrder) {
  struct Case {
    const char* properties;
    const char* expected;
  };
  // Where two properties parse, the expected one is written second, so order in the packet cannot
  // decide. The rows giving "none" hold a name with a character too many behind or in front, a
  // property that is not looked for, and a value whose quote never closes.
  const Case cases[] = {
      {"xmp:CreateDate=\"2019-05-04T06:51:47+02:00\">", "found 2019-05-04 06:51:47.000 +02:00"},
      {"xmp:CreateDate = '2019-05-04T06:51:47.25'>", "found 2019-05-04 06:51:47.250"},
      {"><exif:DateTimeOriginal>2019-05-04T06:51:47Z</exif:DateTimeOriginal>",
       "found 2019-05-04 06:51:47.000 +00:00"},
      {"xmp:CreateDate=\"2001-01-01T00:00:00\" photoshop:DateCreated=\"2002-02-02T00:00:00\">",
       "found 2002-02-02 00:00:00.000"},
      {"photoshop:DateCreated=\"2002-02-02T00:00:00\" "
       "exif:DateTimeOriginal=\"2003-03-03T00:00:00\">",
       "found 2003-03-03 00:00:00.000"},
      {"exif:DateTimeOriginal=\"soon\" xmp:CreateDate=\"2001-01-01T10:00:00\">",
       "found 2001-01-01 10:00:00.000"},
      {"xmp:CreateDateOld=\"2001-01-01T10:00:00\" myxmp:CreateDate=\"2001-01-01T10:00:00\">",
       "none"},
      {"xmp:ModifyDate=\"2001-01-01T10:00:00\">", "none"},
      {"xmp:CreateDate=\"2001-01-01T10:00:00>", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(dateIn(c.properties), c.expected) << c.properties;
}

}  // namespace
}  // namespace kel::folderlib
