#include "folderlib/dates/parsers/file_name_date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;

// "2020-01-01 12:00:00.123" with "Z" for UTC, or "none".
std::string text(const std::optional<WallTime>& wall) {
  if (!wall) return "none";
  const hh_mm_ss time{duration_cast<milliseconds>(wall->timeOfDay)};
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02ld:%02ld:%02ld.%03ld%s",
                static_cast<int>(wall->day.year()), static_cast<unsigned>(wall->day.month()),
                static_cast<unsigned>(wall->day.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()),
                static_cast<long>(time.subseconds().count()), wall->utcOffset ? "Z" : "");
  return buffer;
}

const auto kNow = sys_days{2024y / 6 / 15} + 10h;

TEST(FileNameDate, ReadsTheKnownNamingSchemes) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"IMG_20200101_120000.jpg", "2020-01-01 12:00:00.000"},
      {"img_20200101_120000.JPG", "2020-01-01 12:00:00.000"},
      {"IMG_20191231_235959_1.jpg", "2019-12-31 23:59:59.000"},
      {"IMG_20200101_120000123.jpg", "2020-01-01 12:00:00.123"},
      {"IMG_20200101_120000(1).jpg", "2020-01-01 12:00:00.000"},
      {"VID_20200101_120000.mp4", "2020-01-01 12:00:00.000"},
      {"MVIMG_20190704_181512.jpg", "2019-07-04 18:15:12.000"},
      {"PANO_20180101_101010.jpg", "2018-01-01 10:10:10.000"},
      {"PXL_20200101_120000123.jpg", "2020-01-01 12:00:00.123Z"},
      {"PXL_20211231_235959000.MP.jpg", "2021-12-31 23:59:59.000Z"},
      {"20200101_120000.jpg", "2020-01-01 12:00:00.000"},
      {"Screenshot_20200101-120000.png", "2020-01-01 12:00:00.000"},
      {"Screenshot_20200101-120000_Chrome.jpg", "2020-01-01 12:00:00.000"},
      {"Screenshot_2020-01-01-12-00-00.png", "2020-01-01 12:00:00.000"},
      {"Screenshot 2020-01-01 at 12.00.00.png", "2020-01-01 12:00:00.000"},
      {"Screenshot from 2021-07-14 18-30-00.png", "2021-07-14 18:30:00.000"},
      {"Screenshot From 2021-07-14 18-30-00-1.png", "2021-07-14 18:30:00.000"},
      {"photo_2021-07-14_18-30-00.jpg", "2021-07-14 18:30:00.000"},
      {"photo_2021-07-14_18-30-00 (2).jpg", "2021-07-14 18:30:00.000"},
      {"video_2021-07-14_18-30-00.mp4", "2021-07-14 18:30:00.000"},
      {"2020-01-01 12.00.00.jpg", "2020-01-01 12:00:00.000"},
      {"2020-01-01 12.00.00-1.jpg", "2020-01-01 12:00:00.000"},
      {"signal-2020-01-01-120000.jpg", "2020-01-01 12:00:00.000"},
      {"signal-2022-03-04-05-06-07-123.jpg", "2022-03-04 05:06:07.000"},
      {"IMG-20200101-WA0001.jpg", "2020-01-01 12:00:00.000"},
      {"VID-20200229-WA0012.mp4", "2020-02-29 12:00:00.000"},
      {"STK-20210101-WA0000.webp", "2021-01-01 12:00:00.000"},
      {"IMG_19900101_000000.jpg", "1990-01-01 00:00:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(fileNameDate(c.name, kNow)), c.expected) << c.name;
}

TEST(FileNameDate, RejectsOtherNamesAndImplausibleDates) {
  for (const char* name : {
           "IMG_0001.JPG",                     // a counter, not a date
           "DSC_20200101_120000.jpg",          // not a known scheme
           "holiday IMG_20200101_120000.jpg",  // the scheme must start the name
           "IMG_202001011_20000.jpg",          // digits in the wrong places
           "IMG_20200101_1200001.jpg",         // a longer run of digits
           "IMG_20200101_12000.jpg",           // too short
           "20200101_120000123456.jpg",        // a longer run of digits
           "IMG_19891231_235959.jpg",          // before 1990
           "IMG_20200230_120000.jpg",          // no such day
           "IMG_20201301_120000.jpg",          // no such month
           "IMG_20200101_240000.jpg",          // no such hour
           "IMG_20200101_126000.jpg",          // no such minute
           "IMG_20200101_120060.jpg",          // no leap seconds in names
           "IMG-20200101-0001.jpg",            // messenger copies say WA
           "IMG-20190229-WA0001.jpg",          // not a leap year
           "IMG_20250101_120000.jpg",          // after now
           "IMG_40400202_120000.jpg",          // long after: past what nanoseconds hold
           "PXL_99991231_235959999.jpg",
           "Screenshot_2020-01-01 12.00.00.png",
           "2020-01-01 12:00:00.jpg",
           "Screenshot from 2021-07-14 18.30.00.png",  // dots are the other desktop form's
           "Screenshot from 2021-07-14 18-30-0.png",
           "photo_2021-07-14_18-30-000.jpg",  // a longer run of digits
           "photo_2021-07-14 18-30-00.jpg",   // the messengers write an underscore
           "photo_20210714_183000.jpg",
           "video_2021-02-29_18-30-00.mp4",  // no such day
           "photo_1989-12-31_23-59-59.jpg",  // before 1990
           "photo_2024-06-16_01-00-00.jpg",  // after now
           "my photo_2021-07-14_18-30-00.jpg",
           "",
       }) {
    EXPECT_EQ(text(fileNameDate(name, kNow)), "none") << name;
  }
}

TEST(FileNameDate, ANameWithoutZoneMayRunAheadOfUtcByAtMostFourteenHours) {
  // kNow is 2024-06-15 10:00 UTC: already 2024-06-15 23:59 somewhere, not yet 2024-06-16 01:00.
  EXPECT_EQ(text(fileNameDate("IMG_20240615_235900.jpg", kNow)), "2024-06-15 23:59:00.000");
  EXPECT_EQ(text(fileNameDate("IMG_20240616_010000.jpg", kNow)), "none");
  // A UTC name is compared with now itself.
  EXPECT_EQ(text(fileNameDate("PXL_20240615_095959000.jpg", kNow)), "2024-06-15 09:59:59.000Z");
  EXPECT_EQ(text(fileNameDate("PXL_20240615_100001000.jpg", kNow)), "none");
}

}  // namespace
}  // namespace kel::folderlib::parsers
