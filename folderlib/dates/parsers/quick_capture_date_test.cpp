/*
 * Checks that quickCaptureDate either gives the full reader's date or leaves the file to it. One
 * test runs over a folder of real samples in three time zones, the other over small JPEG and TIFF
 * files built in memory and written to a temporary folder. Both also call readCaptureDate, the
 * combined entry point, which has to agree with the quick answer where there is one and with the
 * full reader otherwise.
 */
#include "folderlib/dates/parsers/quick_capture_date.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include "folderlib/dates/parsers/exif_test_files.h"
#include "folderlib/dates/reader_program/capture_date.h"
#include "tests/support/process.h"
#include "tests/support/zone_guard.h"

namespace kel::folderlib::parsers {
namespace {

using kel::testing::samplesDir;
using kel::testing::ZoneGuard;

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::Bytes;
using testing::entry;
using testing::exifLayout;
using testing::exifSegment;
using testing::jpegBytes;
using testing::JpegSegment;
using testing::segment;
using testing::tiffBytes;
using testing::TiffLayout;

// Compares the extension case-sensitively, so a video sample needs a lower-case extension listed
// here; anything else is asked for as a photo.
MediaKind kindOf(const fs::path& file) {
  const auto ext = file.extension().string();
  for (const char* video : {".mov", ".mp4", ".avi", ".mkv", ".mts"}) {
    if (ext == video) return MediaKind::video;
  }
  return MediaKind::photo;
}

// Samples whose date exiv2 0.27 or libavformat miss and the own format readers find.
const std::set<std::string> kFullReaderMisses = {"spring_1440x960.heic", "SigmaDP2.x3f",
                                                 "Matroska.mkv", "M2TS.mts"};

TEST(QuickCaptureDateTest, AnswersAsTheFullReaderOnEverySample) {
  ASSERT_TRUE(fs::is_directory(samplesDir())) << samplesDir();
  // A zone with summer time and one with a half-hour offset, so local dates must convert alike.
  for (const char* zone : {"UTC", "EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30"}) {
    // POSIX zone strings count hours west of Greenwich, so "-5:30" means five and a half hours
    // ahead of UTC. The guard lives for one pass of the loop, which keeps the zones apart.
    const ZoneGuard guard(zone);
    // Collected afresh in each zone, so the list of required files below is checked three times.
    std::set<std::string> answered;
    for (const auto& file : fs::directory_iterator(samplesDir())) {
      if (!file.is_regular_file()) continue;
      const auto name = file.path().filename().string();
      SCOPED_TRACE(name + " in " + zone);
      const auto kind = kindOf(file.path());
      const DateAnswer<CaptureTime> quick = quickCaptureDate(file.path(), kind);
      // The expected value repeats the fallback rule: the quick answer counts when it is known,
      // even when it is "no date", and only an undetermined one goes to the full reader.
      EXPECT_EQ(reader_program::readCaptureDate(file.path(), kind),
                quick.isKnown() ? quick.dateIfAny()
                                : reader_program::readCaptureDateInFull(file.path(), kind));
      // An undetermined answer is no failure in itself; the list after this loop names the files
      // for which it would be.
      if (!quick.isKnown()) continue;
      answered.insert(name);
      if (kFullReaderMisses.count(name)) {
        // The own readers find the date (its value is checked in capture_date_test).
        EXPECT_TRUE(quick.hasDate());
        // Pins the gap itself: should the full reader start to find one of these dates, this fails
        // and the name has to leave kFullReaderMisses.
        EXPECT_FALSE(reader_program::readCaptureDateInFull(file.path(), kind).has_value());
      } else {
        EXPECT_EQ(quick.dateIfAny(), reader_program::readCaptureDateInFull(file.path(), kind));
      }
    }
    // The common camera and phone files, with and without a date, never need the full reader.
    for (const char* name :
         {"Apple.jpg",       "Canon1DmkIII.jpg",   "Sigma.jpg",
          "ship.jpg",        "prairie_falcon.jpg", "no-exif.jpg",
          "image-2011.jpg",  "example.tif",        "ExifTool.tif",
          "CanonRaw.cr2",    "IMG_1361.dng",       "sony_alpha_a7iii_raw_image.ARW",
          "photo.heic",      "IMG_5195.HEIC",      "QuickTime.heic",
          "mountains.avif",  "CanonRaw.cr3",       "mp42-hvc1.mp4",
          "small_video.mp4", "quicktime-jpeg.mov", "sample_640x360.mov"}) {
      // Also fails when a listed sample is not in the folder, since its name is then never
      // inserted.
      EXPECT_TRUE(answered.count(name)) << name << " in " << zone;
    }
  }
}

// Has the shape of an EXIF date but month and day zero, so it converts to no date and the readers
// go on to the next source.
constexpr const char* kZeroDate = "0000:00:00 00:00:00";

Bytes jpegWithExif(std::vector<testing::TiffEntry> exif, std::vector<JpegSegment> more = {}) {
  // The Exif segment goes ahead of the segments in `more`, so an XMP packet passed there follows
  // it in the file.
  more.insert(more.begin(), exifSegment(tiffBytes(exifLayout(std::move(exif)))));
  return jpegBytes(more);
}

// An XMP packet with these attributes on its description, in the namespaces of the usual
// prefixes and `e`, another prefix of the Exif namespace.
JpegSegment xmpWith(std::string_view attributes) {
  // The explicit length of 29 takes in the signature's 28 characters and the zero byte that ends
  // it; without the length the string would stop before that byte.
  const std::string packet =
      std::string("http://ns.adobe.com/xap/1.0/", 29) +
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:e=\"http://ns.adobe.com/exif/1.0/\" "
      "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" " +
      std::string(attributes) + "/></rdf:RDF></x:xmpmeta>";
  return segment(0xe1, packet);
}

// An XMP packet whose only date is xmp:CreateDate.
JpegSegment xmpCreateDate(std::string_view date) {
  return xmpWith("xmp:CreateDate=\"" + std::string(date) + "\"");
}

// One file and what is expected of it. `answered` says whether the quick reader must decide by
// itself. `date` is the full reader's result and is checked either way, so a case with `answered`
// false can still carry a date, as "zero-date-ifd0.tif" does with 2018-01-01.
struct HandMadeCase {
  const char* name;
  Bytes bytes;
  bool answered;
  std::optional<CaptureTime> date;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of its bytes.
void PrintTo(const HandMadeCase& c, std::ostream* out) { *out << c.name; }

// An instant in UTC, and a wall-clock time without a zone.
CaptureTime utcAt(year_month_day day, microseconds time) {
  return CaptureTime::instant(sys_days{day} + time);
}
CaptureTime wallAt(year_month_day day, microseconds time) {
  return CaptureTime::wallClock(sys_days{day}.time_since_epoch() + time);
}

std::vector<HandMadeCase> handMadeCases() {
  // Used twice below: cut to its first 40 bytes, and whole under a .png name that the quick reader
  // does not take.
  const Bytes valid = jpegWithExif({entry(0x9003, "2021:04:11 15:47:53")});
  // The Exif IFD holds a zero date and IFD0 a real one, so the quick reader has to decline
  // although it read the Exif IFD without trouble.
  TiffLayout ifd0Date = exifLayout({entry(0x9003, kZeroDate)});
  ifd0Date.ifd0 = {entry(0x9003, "2018:01:01 00:00:00")};
  // Fraction and date lie in different IFDs: the full reader joins the "25" of the Exif IFD to
  // IFD0's date. The digits are a decimal fraction, so "25" gives 250 ms and the "5" of
  // "bad-offset.JPG" gives 500 ms.
  TiffLayout ifd0Only = exifLayout({entry(0x9291, "25")});
  ifd0Only.ifd0 = {entry(0x9003, "2018:01:01 00:00:00")};
  TiffLayout ifd0CreateDate = exifLayout({entry(0x9291, "25")});
  ifd0CreateDate.ifd0 = {entry(0x9004, "2011:07:19 11:36:38")};
  // An offset belongs to its own date: in "zero-original-digitized.jpg" the +05:00 goes with the
  // zero date and is dropped, and 08:09:10 at +02:00 becomes 06:09:10 UTC. An offset out of range,
  // such as +25:00, leaves a wall-clock time. An EXIF date without a time of day counts as no
  // date, whereas the XMP date "2019-03-04" is read as midnight and wins over xmp:CreateDate.
  return {
      {"zero-date.jpg", jpegWithExif({entry(0x9003, kZeroDate), entry(0x9004, kZeroDate)}), true,
       std::nullopt},
      {"blank-date.jpg", jpegWithExif({entry(0x9003, "    :  :     :  :  ")}), true, std::nullopt},
      {"date-without-time.jpeg", jpegWithExif({entry(0x9003, "2016:01:02")}), true, std::nullopt},
      {"zero-original-digitized.jpg",
       jpegWithExif({entry(0x9003, kZeroDate), entry(0x9011, "+05:00"),
                     entry(0x9004, "2019:06:07 08:09:10"), entry(0x9012, "+02:00")}),
       true, utcAt(2019y / 6 / 7, 6h + 9min + 10s)},
      {"bad-offset.JPG",
       jpegWithExif(
           {entry(0x9003, "2017:05:06 07:08:09"), entry(0x9291, "5"), entry(0x9011, "+25:00")}),
       true, wallAt(2017y / 5 / 6, 7h + 8min + 9s + 500ms)},
      // The EXIF date wins over XMP whenever it converts.
      {"exif-and-xmp.jpg",
       jpegWithExif({entry(0x9003, "2021:04:11 15:47:53")},
                    {xmpCreateDate("2000-01-01T00:00:00Z")}),
       true, wallAt(2021y / 4 / 11, 15h + 47min + 53s)},
      // Without an EXIF date that converts, the XMP date counts.
      {"zero-date-xmp.jpg",
       jpegWithExif({entry(0x9003, kZeroDate)}, {xmpCreateDate("2020-01-02T03:04:05Z")}), true,
       utcAt(2020y / 1 / 2, 3h + 4min + 5s)},
      // CreateDate in IFD0, where only the XMP copy of it is seen.
      {"ifd0-create-date-xmp.jpg",
       jpegBytes({exifSegment(tiffBytes(ifd0CreateDate)), xmpCreateDate("2011-07-19T11:36:38")}),
       true, wallAt(2011y / 7 / 19, 11h + 36min + 38s)},
      {"xmp-only.jpg", jpegBytes({xmpCreateDate("2020-01-02T03:04:05+02:00")}), true,
       utcAt(2020y / 1 / 2, 1h + 4min + 5s)},
      {"xmp-date-only.jpg",
       jpegBytes({xmpWith("photoshop:DateCreated=\"2019-03-04\" "
                          "xmp:CreateDate=\"2020-01-02T03:04:05\"")}),
       true, wallAt(2019y / 3 / 4, 0s)},
      {"xmp-without-dates.jpg", jpegBytes({xmpWith("xmp:Rating=\"5\"")}), true, std::nullopt},
      // The packet's own prefixes count.
      {"xmp-other-prefix.jpg", jpegBytes({xmpWith("e:DateTimeOriginal=\"2020-01-02T03:04:05\"")}),
       true, wallAt(2020y / 1 / 2, 3h + 4min + 5s)},
      // A date property the quick reader cannot read is left to the full reader.
      {"xmp-unreadable-date.jpg", jpegBytes({xmpWith("exif:DateTimeOriginal=\"sometime\"")}), false,
       std::nullopt},
      {"zero-date-ifd0-xmp.jpg",
       jpegBytes({exifSegment(tiffBytes(ifd0Date)), xmpCreateDate("2020-01-02T03:04:05Z")}), false,
       wallAt(2018y / 1 / 1, 0s)},
      {"zero-date-ifd0.tif", tiffBytes(ifd0Date), false, wallAt(2018y / 1 / 1, 0s)},
      {"ifd0-date.tiff", tiffBytes(ifd0Only), false, wallAt(2018y / 1 / 1, 250ms)},
      {"cut-short.jpg", Bytes(valid.begin(), valid.begin() + 40), false, std::nullopt},
      // Only the names the quick reader knows; the full reader goes by content.
      {"jpeg-named.png", valid, false, wallAt(2021y / 4 / 11, 15h + 47min + 53s)},
  };
}

class QuickCaptureDateCases : public ::testing::TestWithParam<HandMadeCase> {};

TEST_P(QuickCaptureDateCases, AnswerOnlyWhatTheFullReaderWouldSay) {
  const ZoneGuard zone("UTC");
  const kel::testing::TempDir dir;
  const auto& c = GetParam();
  // The case's name becomes the file name because its extension decides whether the quick reader
  // takes the file.
  const auto file = dir.path() / c.name;
  // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
  // and the file closed before a reader opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<long>(c.bytes.size()));
  const DateAnswer<CaptureTime> quick = quickCaptureDate(file, MediaKind::photo);
  // Checked apart from the date, because a firm "no date" and "undetermined" must not be confused:
  // "zero-date.jpg" is answered and "cut-short.jpg" is not, yet neither has a date.
  EXPECT_EQ(quick.isKnown(), c.answered);
  EXPECT_EQ(reader_program::readCaptureDate(file, MediaKind::photo), c.date);
  EXPECT_EQ(reader_program::readCaptureDateInFull(file, MediaKind::photo), c.date);
  if (quick.isKnown()) {
    EXPECT_EQ(quick.dateIfAny(), c.date);
  }
  // Asked for as a video, the same file has to be declined even where the photo answer was known,
  // since no format reader takes these extensions and the EXIF path is for photos.
  EXPECT_EQ(quickCaptureDate(file, MediaKind::video).whyUnknown(), UnknownDate::needsReaderProgram);
}

INSTANTIATE_TEST_SUITE_P(HandMade, QuickCaptureDateCases, ::testing::ValuesIn(handMadeCases()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "zero-date.jpg" becomes "zero_date_jpg". Names must still differ
                           // after that change.
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kel::folderlib::parsers
