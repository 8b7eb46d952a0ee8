// Capture dates kept outside the media files, end to end: XMP sidecars, Google Takeout sidecars
// and dates in file names, their order behind the files' own metadata, and their cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "folderlib/dates/parsers/format_test_bytes.h"
#include "tests/e2e/sample_library.h"

namespace kel::testing {
namespace {

using folderlib::testing::be;
using folderlib::testing::box;
using folderlib::testing::mvhd;

const long long kFileTime = 1330837567890;  // 2012-03-04T05:06:07.890Z
const char* const kFileTimeText = "2012-03-04T05:06:07.890Z";

std::string xmpWith(const std::string& properties) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" " +
         properties + "/></rdf:RDF></x:xmpmeta>";
}

std::string takeoutWith(const std::string& timestamp) {
  return R"({"title":"x","creationTime":{"timestamp":"1700000000"},"photoTakenTime":{"timestamp":")" +
         timestamp + R"(","formatted":"?"}})";
}

class OutsideDates : public ::testing::Test {
 protected:
  // A photo without any date of its own, dated by its file time unless something else dates it.
  void undatedPhoto(const std::string& relativePath) {
    setModificationTime(library_.addSample("no-exif.jpg", "outside/" + relativePath), kFileTime);
  }

  std::filesystem::path write(const std::string& relativePath, const std::string& content) {
    const auto path = library_.root() / "outside" / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // "created" of every record below outside/, by id; "" for records without one. Under the
  // time zone `zone` when given, else the tests' UTC.
  std::map<std::string, std::string> created(const char* zone = nullptr) {
    return library_.createdById("outside/", zone);
  }

  SampleLibrary library_;
};

TEST_F(OutsideDates, EachSourceDatesAPhotoWithoutADateOfItsOwn) {
  undatedPhoto("xmp/IMG_1.jpg");
  write("xmp/IMG_1.xmp", xmpWith("exif:DateTimeOriginal=\"2019-05-04T06:51:47+02:00\""));
  undatedPhoto("xmp/IMG_2.jpg");  // the sidecar named after the photo's file, as raw converters do
  write("xmp/IMG_2.jpg.xmp", xmpWith("xmp:CreateDate=\"2018-01-02T03:04:05\""));
  undatedPhoto("takeout/IMG_3.jpg");
  write("takeout/IMG_3.jpg.supplemental-metadata.json", takeoutWith("1577880000"));
  undatedPhoto("takeout/IMG_3(1).jpg");
  write("takeout/IMG_3.jpg(1).json", takeoutWith("1577966400"));
  undatedPhoto("takeout/IMG_4.jpg");
  write("takeout/IMG_4.jpg.json", takeoutWith("1262347200"));
  undatedPhoto("names/IMG_20200101_120000.jpg");
  undatedPhoto("names/IMG-20200305-WA0001.jpg");
  undatedPhoto("names/PXL_20211231_235959123.jpg");
  undatedPhoto("names/Screenshot_20190708-091011.jpg");
  undatedPhoto("names/photo_2021-07-14_18-30-00.jpg");
  setModificationTime(
      library_.addSample("PNG.png", "outside/names/Screenshot from 2021-07-15 08-09-10.png"),
      kFileTime);
  // A movie whose header was never set.
  setModificationTime(writeFile(library_.root() / "outside/names/video_2021-07-16_20-21-22.mp4",
                                box("ftyp", "isom" + be(0, 4) + "isom") + box("moov", mvhd(0, 0))),
                      kFileTime);
  // Neither a known scheme nor a plausible date: the file time stays.
  undatedPhoto("names/DSC_20200101_120000.jpg");
  undatedPhoto("names/IMG_19800101_120000.jpg");
  undatedPhoto("names/IMG_20200231_120000.jpg");
  // Sidecars without a date, or that are not sidecars of this photo.
  undatedPhoto("none/IMG_5.jpg");
  write("none/IMG_5.xmp", xmpWith("xmp:ModifyDate=\"2017-01-01T00:00:00\""));
  write("none/IMG_5.jpg.json", R"({"photoTakenTime":{}, "creationTime":{"timestamp":"1"}})");
  write("none/IMG_6.jpg.json", takeoutWith("1577880000"));  // no IMG_6 in the folder
  write("none/metadata.json", takeoutWith("1577880000"));

  // TZ is UTC: dates without a zone read as UTC.
  const std::map<std::string, std::string> expected = {
      {"outside/xmp/IMG_1/0", "2019-05-04T04:51:47.000Z"},
      {"outside/xmp/IMG_2/0", "2018-01-02T03:04:05.000Z"},
      {"outside/takeout/IMG_3/0", "2020-01-01T12:00:00.000Z"},
      {"outside/takeout/IMG_3(1)/0", "2020-01-02T12:00:00.000Z"},
      {"outside/takeout/IMG_4/0", "2010-01-01T12:00:00.000Z"},
      {"outside/names/IMG_20200101_120000/0", "2020-01-01T12:00:00.000Z"},
      {"outside/names/IMG-20200305-WA0001/0", "2020-03-05T12:00:00.000Z"},
      {"outside/names/PXL_20211231_235959123/0", "2021-12-31T23:59:59.123Z"},
      {"outside/names/Screenshot_20190708-091011/0", "2019-07-08T09:10:11.000Z"},
      {"outside/names/photo_2021-07-14_18-30-00/0", "2021-07-14T18:30:00.000Z"},
      {"outside/names/Screenshot from 2021-07-15 08-09-10/0", "2021-07-15T08:09:10.000Z"},
      {"outside/names/video_2021-07-16_20-21-22/0", "2021-07-16T20:21:22.000Z"},
      {"outside/names/DSC_20200101_120000/0", kFileTimeText},
      {"outside/names/IMG_19800101_120000/0", kFileTimeText},
      {"outside/names/IMG_20200231_120000/0", kFileTimeText},
      {"outside/none/IMG_5/0", kFileTimeText},
  };
  EXPECT_EQ(created(), expected);
  EXPECT_EQ(created(), expected) << "from the index";
}

TEST_F(OutsideDates, TheFilesOwnDateComesFirstThenXmpThenTakeoutThenTheName) {
  const auto sidecars = [&](const std::string& stem, bool xmp, bool takeout) {
    if (xmp)
      write("order/" + stem + ".xmp", xmpWith("exif:DateTimeOriginal=\"2019-05-04T06:51:47Z\""));
    if (takeout) write("order/" + stem + ".jpg.json", takeoutWith("1577880000"));
  };
  // The photo's own date: Canon1DmkIII.jpg was taken 2007-02-22 17:02:42.81, local time.
  library_.addSample("Canon1DmkIII.jpg", "outside/order/IMG_20100101_120000.jpg");
  library_.addSample("Canon1DmkIII.jpg", "outside/order/photo_2010-01-01_12-00-00.jpg");
  sidecars("IMG_20100101_120000", true, true);
  undatedPhoto("order/IMG_20100202_120000.jpg");
  sidecars("IMG_20100202_120000", true, true);
  undatedPhoto("order/IMG_20100303_120000.jpg");
  sidecars("IMG_20100303_120000", false, true);
  undatedPhoto("order/IMG_20100404_120000.jpg");
  sidecars("IMG_20100404_120000", false, false);

  const std::map<std::string, std::string> expected = {
      {"outside/order/IMG_20100101_120000/0", "2007-02-22T17:02:42.810Z"},
      {"outside/order/photo_2010-01-01_12-00-00/0", "2007-02-22T17:02:42.810Z"},
      {"outside/order/IMG_20100202_120000/0", "2019-05-04T06:51:47.000Z"},
      {"outside/order/IMG_20100303_120000/0", "2020-01-01T12:00:00.000Z"},
      {"outside/order/IMG_20100404_120000/0", "2010-04-04T12:00:00.000Z"},
  };
  EXPECT_EQ(created(), expected);
  EXPECT_EQ(created(), expected) << "from the index";
}

// A date taken from a sidecar is kept with the sidecar's stamp: editing, adding or removing the
// sidecar changes the date in the next run, even when the photo itself is unchanged.
TEST_F(OutsideDates, ASidecarsChangesReachTheCachedDate) {
  undatedPhoto("IMG_20150101_120000.jpg");
  const auto xmp =
      write("IMG_20150101_120000.xmp", xmpWith("exif:DateTimeOriginal=\"2019-05-04T06:51:47Z\""));
  const std::string id = "outside/IMG_20150101_120000/0";
  EXPECT_EQ(created()[id], "2019-05-04T06:51:47.000Z");

  write("IMG_20150101_120000.xmp", xmpWith("exif:DateTimeOriginal=\"2019-06-07T08:09:10.5Z\""));
  EXPECT_EQ(created()[id], "2019-06-07T08:09:10.500Z");

  const auto json = write("IMG_20150101_120000.jpg.json", takeoutWith("1577880000"));
  std::filesystem::remove(xmp);
  EXPECT_EQ(created()[id], "2020-01-01T12:00:00.000Z");

  std::filesystem::remove(json);
  EXPECT_EQ(created()[id], "2015-01-01T12:00:00.000Z");
}

// A timestamp has a four-digit year, which --since reads back: a capture time whose instant
// falls outside the years 1 to 9999 is no date, and the next source dates the photo. Real early
// dates, such as those of scanned prints, stay.
TEST_F(OutsideDates, ACaptureTimeOutsideTheYearsOneTo9999GivesWayToTheNextSource) {
  const auto dated = [&](const std::string& relativePath, const std::string& date,
                         const std::string& offset) {
    const auto photo = library_.addSample("no-exif.jpg", "outside/" + relativePath);
    std::string command = "exiv2 -M'set Exif.Photo.DateTimeOriginal " + date + "'";
    if (!offset.empty()) command += " -M'set Exif.Photo.OffsetTimeOriginal " + offset + "'";
    ASSERT_EQ(std::system((command + " '" + photo.string() + "'").c_str()), 0);
    setModificationTime(photo, kFileTime);
  };
  dated("range/after.jpg", "9999:12:31 23:59:59", "-14:00");
  dated("range/before.jpg", "0001:01:01 00:00:00", "+14:00");
  dated("range/IMG_20100505_120000.jpg", "9999:12:31 23:59:59", "-14:00");
  dated("range/sidecar.jpg", "9999:12:31 23:59:59", "-14:00");
  write("range/sidecar.xmp", xmpWith("exif:DateTimeOriginal=\"2019-05-04T06:51:47Z\""));
  dated("range/local.jpg", "9999:12:31 23:59:59", "");
  dated("range/scan.jpg", "1919:05:23 10:00:00", "");

  std::map<std::string, std::string> expected = {
      {"outside/range/after/0", kFileTimeText},
      {"outside/range/before/0", kFileTimeText},
      {"outside/range/IMG_20100505_120000/0", "2010-05-05T12:00:00.000Z"},
      {"outside/range/sidecar/0", "2019-05-04T06:51:47.000Z"},
      {"outside/range/local/0", "9999-12-31T23:59:59.000Z"},
      {"outside/range/scan/0", "1919-05-23T10:00:00.000Z"},
  };
  EXPECT_EQ(created(), expected);
  EXPECT_EQ(created(), expected) << "from the index";
  // The same wall-clock time is past 9999 in Honolulu.
  expected["outside/range/local/0"] = kFileTimeText;
  expected["outside/range/IMG_20100505_120000/0"] = "2010-05-05T22:00:00.000Z";
  expected["outside/range/scan/0"] = "1919-05-23T20:30:00.000Z";
  EXPECT_EQ(created("Pacific/Honolulu"), expected);
  for (const auto& [id, date] : expected) EXPECT_EQ(date.size(), 24u) << id;
}

}  // namespace
}  // namespace kel::testing
