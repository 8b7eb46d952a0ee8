#include "folderlib/dates/reader_program/capture_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>

#include "folderlib/dates/reader_program/canon_cr3_exif.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/zone_guard.h"

namespace kel::folderlib::reader_program {
namespace {

using kel::testing::readFileBytes;

using kel::testing::samplesDir;
using kel::testing::ZoneGuard;

using namespace std::chrono;

// The time as text with milliseconds: an instant in UTC with "Z", a wall-clock time without a
// zone as it is; "none" for no date.
std::string timeText(const std::optional<parsers::CaptureTime>& time) {
  if (!time) return "none";
  const sys_time<microseconds> value(time->value());
  const auto day = floor<days>(value);
  const year_month_day ymd{day};
  const hh_mm_ss clock{floor<milliseconds>(value - day)};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ld%s",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()),
                static_cast<long>(clock.subseconds().count()), time->zoned() ? "Z" : "");
  return text;
}

struct SampleCase {
  const char* file;
  parsers::MediaKind kind;
  const char* expected;  // as timeText gives it
};

// The reference dates of the sample files; the comments mark where a full reader misses one.
constexpr SampleCase kSamples[] = {
    {"Canon1DmkIII.jpg", parsers::MediaKind::photo, "2007-02-22T17:02:42.810"},
    {"Apple.jpg", parsers::MediaKind::photo, "2016-09-28T18:18:05.813"},
    {"buggy_panorama.jpg", parsers::MediaKind::photo, "2022-04-24T08:35:53.358Z"},
    {"ship.jpg", parsers::MediaKind::photo, "2019-05-12T17:13:53.955"},
    {"prairie_falcon.jpg", parsers::MediaKind::photo, "2022-03-31T11:31:56.180"},
    {"Sigma.jpg", parsers::MediaKind::photo, "2003-11-27T10:31:34.000"},
    {"pineapple_white.jpg", parsers::MediaKind::photo, "2019-05-04T04:51:47.000Z"},
    {"image-2011.jpg", parsers::MediaKind::photo, "2011-07-19T11:36:38.000"},
    {"no-exif.jpg", parsers::MediaKind::photo, "none"},
    {"photo.heic", parsers::MediaKind::photo, "2019-05-26T10:33:20.009"},
    {"IMG_5195.HEIC", parsers::MediaKind::photo, "2021-04-11T20:47:53.054Z"},
    // exiv2 0.27 ignores the iloc base offset of its Exif item; the own HEIF reader follows it.
    {"spring_1440x960.heic", parsers::MediaKind::photo, "2020-12-03T15:04:31.040"},
    {"QuickTime.heic", parsers::MediaKind::photo, "none"},
    {"mountains.avif", parsers::MediaKind::photo, "2024-04-05T10:59:24.000"},
    {"avif_metadata2.avif", parsers::MediaKind::photo, "none"},
    {"photo.png", parsers::MediaKind::photo, "2015-01-18T12:01:01.000"},
    {"PNG.png", parsers::MediaKind::photo, "none"},
    {"example.tif", parsers::MediaKind::photo, "2015-11-20T05:20:30.000"},
    {"ExifTool.tif", parsers::MediaKind::photo, "none"},
    {"exiv2-bug1199.webp", parsers::MediaKind::photo, "2015-07-16T15:38:54.000"},
    {"RIFF.webp", parsers::MediaKind::photo, "none"},
    {"test_0001.jxl", parsers::MediaKind::photo, "2025-08-15T22:25:54.000"},
    {"GIF.gif", parsers::MediaKind::photo, "none"},
    {"CanonRaw.cr2", parsers::MediaKind::photo, "2005-08-03T18:59:18.000"},
    {"CanonRaw.cr3", parsers::MediaKind::photo, "2018-02-21T12:08:56.210Z"},
    {"Panasonic.rw2", parsers::MediaKind::photo, "2008-08-06T15:21:56.000"},
    {"sony_alpha_a7iii_raw_image.ARW", parsers::MediaKind::photo, "2024-09-14T11:54:44.000Z"},
    {"IMG_1361.dng", parsers::MediaKind::photo, "2020-12-29T19:24:45.700Z"},
    {"FujiFilm.raf", parsers::MediaKind::photo, "2007-05-22T13:58:30.000"},
    {"exiv2-canon-powershot-s40.crw", parsers::MediaKind::photo, "2005-04-23T17:54:36.000"},
    // exiv2 0.27 cannot read X3F; the own X3F reader can.
    {"SigmaDP2.x3f", parsers::MediaKind::photo, "2009-11-28T13:05:20.000"},
    {"mp42-hvc1.mp4", parsers::MediaKind::video, "2023-09-22T16:35:02.000Z"},
    {"small_video.mp4", parsers::MediaKind::video, "none"},
    {"quicktime-jpeg.mov", parsers::MediaKind::video, "2003-06-29T17:17:17.000Z"},
    {"sample_640x360.mov", parsers::MediaKind::video, "none"},
    {"RIFF.avi", parsers::MediaKind::video, "2003-03-10T15:04:43.000"},
    // libavformat refuses this cut-down file (it ends early); the own reader takes what is there.
    {"Matroska.mkv", parsers::MediaKind::video, "2010-02-03T21:17:48.000Z"},
    // The date is in the H.264 stream, which libavformat does not read for metadata; the own
    // AVCHD reader does.
    {"M2TS.mts", parsers::MediaKind::video, "2008-12-31T22:16:24.000Z"},
};

TEST(CaptureDateTest, SampleFilesGiveTheirReferenceDates) {
  const ZoneGuard zone("UTC");
  for (const auto& sample : kSamples) {
    EXPECT_EQ(timeText(readCaptureDate(samplesDir() / sample.file, sample.kind)), sample.expected)
        << sample.file;
  }
}

// The Exif box the reader program falls back on when exiv2 rejects a CR3: a TIFF structure.
TEST(CaptureDateTest, FindsTheExifBoxOfACr3) {
  const auto block = canonCr3ExifBlock(samplesDir() / "CanonRaw.cr3");
  ASSERT_TRUE(block.has_value());
  EXPECT_TRUE(block->starts_with(std::string("II*\0", 4)) ||
              block->starts_with(std::string("MM\0*", 4)));
  EXPECT_EQ(canonCr3ExifBlock(samplesDir() / "Canon1DmkIII.jpg"), std::nullopt);
  EXPECT_EQ(canonCr3ExifBlock(samplesDir() / "missing.cr3"), std::nullopt);
}

// Small movies made for these cases with ffmpeg (unix-epoch.mp4 with its mvhd date patched to
// 1970).
TEST(CaptureDateTest, QuickTimeCreationDateWinsAndZeroDatesAreNone) {
  const ZoneGuard zone("UTC");
  const auto testdata =
      testing::sourceDir() / "folderlib" / "dates" / "reader_program" / "testdata";
  const SampleCase cases[] = {
      // creationdate 2021-07-04T10:20:30+0200, creation_time 2021-07-05T00:00:00Z
      {"apple-creationdate.mov", parsers::MediaKind::video, "2021-07-04T08:20:30.000Z"},
      // creationdate "not a date", creation_time 2021-07-05T01:02:03Z
      {"malformed-creationdate.mov", parsers::MediaKind::video, "2021-07-05T01:02:03.000Z"},
      {"unix-epoch.mp4", parsers::MediaKind::video, "none"},
      // Matroska DateUTC
      {"matroska-date.mkv", parsers::MediaKind::video, "2010-02-03T21:17:48.000Z"},
  };
  for (const auto& sample : cases) {
    EXPECT_EQ(timeText(readCaptureDate(testdata / sample.file, sample.kind)), sample.expected)
        << sample.file;
  }
}

// Dates without a zone are read as wall-clock time whatever the zone of the run; the zone of the
// run that shows them makes them instants.
TEST(CaptureDateTest, DatesWithoutZoneAreWallClockTimeInEveryZone) {
  const char* const kNewYork = "EST5EDT,M3.2.0,M11.1.0";
  // Instants in New York.
  const SampleCase cases[] = {
      {"Canon1DmkIII.jpg", parsers::MediaKind::photo, "2007-02-22T22:02:42.810Z"},
      {"prairie_falcon.jpg", parsers::MediaKind::photo, "2022-03-31T15:31:56.180Z"},
      // The zone's rule applies to every year, so 2003-03-10 falls in summer time here.
      {"RIFF.avi", parsers::MediaKind::video, "2003-03-10T19:04:43.000Z"},
      // Dates with an offset or in UTC stay where they are.
      {"buggy_panorama.jpg", parsers::MediaKind::photo, "2022-04-24T08:35:53.358Z"},
      {"pineapple_white.jpg", parsers::MediaKind::photo, "2019-05-04T04:51:47.000Z"},
      {"quicktime-jpeg.mov", parsers::MediaKind::video, "2003-06-29T17:17:17.000Z"},
  };
  for (const auto& sample : cases) {
    const auto file = samplesDir() / sample.file;
    std::optional<parsers::CaptureTime> inUtc;
    {
      const ZoneGuard zone("UTC");
      inUtc = readCaptureDate(file, sample.kind);
    }
    const ZoneGuard zone(kNewYork);
    const auto inNewYork = readCaptureDate(file, sample.kind);
    ASSERT_TRUE(inNewYork) << sample.file;
    EXPECT_EQ(inNewYork, inUtc) << sample.file;
    const auto instant = parsers::LocalTimeZone().toInstant(*inNewYork);
    ASSERT_TRUE(instant) << sample.file;
    EXPECT_EQ(timeText(parsers::CaptureTime::instant(*instant)), sample.expected) << sample.file;
  }
}

using kel::testing::writeFile;

TEST(CaptureDateTest, UnreadableAndGarbageFilesHaveNoDate) {
  const testing::TempDir dir;
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  const std::pair<const char*, std::string> files[] = {
      {"empty.jpg", ""},
      {"noise.jpg", noise},
      {"noise.mp4", noise},
      {"jpeg-header-only.jpg", std::string("\xFF\xD8\xFF\xE1\x00\x10", 6)},
      {"ftyp-only.heic", std::string("\0\0\0\x18"
                                     "ftypheic\0\0\0\0mif1heic",
                                     24)},
      {"playlist.mp4", "#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n"},
  };
  for (const auto& [name, bytes] : files) {
    writeFile(dir.path() / name, bytes);
    for (const auto kind : {parsers::MediaKind::photo, parsers::MediaKind::video}) {
      EXPECT_EQ(readCaptureDate(dir.path() / name, kind), std::nullopt) << name;
    }
  }
  EXPECT_EQ(readCaptureDate(dir.path() / "missing.jpg", parsers::MediaKind::photo), std::nullopt);
  EXPECT_EQ(readCaptureDate(dir.path() / "missing.mov", parsers::MediaKind::video), std::nullopt);
  EXPECT_EQ(readCaptureDate(dir.path(), parsers::MediaKind::photo), std::nullopt);
  EXPECT_EQ(readCaptureDate(dir.path(), parsers::MediaKind::video), std::nullopt);
}

// Names that libraries would otherwise read as standard input or as a URL.
TEST(CaptureDateTest, RelativeNamesAreFiles) {
  const ZoneGuard zone("UTC");
  const testing::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directories("http:/127.0.0.1:9");
  const std::pair<std::filesystem::path, const char*> copies[] = {
      {"-", "Canon1DmkIII.jpg"},
      {"http://127.0.0.1:9/x.jpg", "Canon1DmkIII.jpg"},
      {"file:x.jpg", "Canon1DmkIII.jpg"},
      {"pipe:0", "quicktime-jpeg.mov"},
      {"data:x.mov", "quicktime-jpeg.mov"},
  };
  for (const auto& [name, sample] : copies) {
    std::filesystem::copy_file(samplesDir() / sample, name);
    const auto kind = std::string(sample).ends_with(".mov") ? parsers::MediaKind::video
                                                            : parsers::MediaKind::photo;
    EXPECT_EQ(readCaptureDate(name, kind), readCaptureDate(samplesDir() / sample, kind)) << name;
    EXPECT_NE(readCaptureDate(name, kind), std::nullopt) << name;
  }
  std::filesystem::current_path(previous);
}

// Every sample cut short at several lengths: the reader may or may not find a date in what is
// left, but it must return.
TEST(CaptureDateTest, TruncatedSamplesDoNotBreakTheReader) {
  const testing::TempDir dir;
  for (const auto& sample : kSamples) {
    const std::string bytes = readFileBytes(samplesDir() / sample.file);
    for (const std::size_t length : {std::size_t{16}, std::size_t{200}, bytes.size() / 2}) {
      const auto copy = dir.path() / ("cut-" + std::to_string(length) + "-" + sample.file);
      writeFile(copy, bytes.substr(0, length));
      const auto date = readCaptureDate(copy, sample.kind);
      if (length <= 16) {
        EXPECT_EQ(date, std::nullopt) << copy;
      }
    }
  }
}

}  // namespace
}  // namespace kel::folderlib::reader_program
