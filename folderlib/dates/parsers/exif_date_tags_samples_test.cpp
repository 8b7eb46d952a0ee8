// The reader against exiv2 on every real sample file.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "folderlib/dates/parsers/exif_date_tags.h"
#include "tests/support/process.h"

namespace kel::folderlib::parsers {
namespace {

using kel::testing::samplesDir;

namespace fs = std::filesystem;

// Holds copies of the metadata, so it stays usable after the image it was read from is gone.
struct Exiv2Metadata {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
};

std::optional<Exiv2Metadata> readWithExiv2(const fs::path& file) {
  // The initializer of a static local runs once, on the first call, so exiv2 is set up before any
  // file is opened and not again for each sample.
  static const bool initialized = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF(true);
    return true;
  }();
  (void)initialized;
  try {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    return Exiv2Metadata{image->exifData(), image->xmpData()};
  } catch (const Exiv2::AnyError&) {
    return std::nullopt;
  }
}

std::optional<std::string> exifText(const Exiv2::ExifData& exif, const char* key) {
  const auto found = exif.findKey(Exiv2::ExifKey(key));
  if (found == exif.end()) return std::nullopt;
  return found->toString();
}

// An absent tag becomes nullopt and a present but empty one an empty string, so a comparison with
// exifText tells the two apart.
std::optional<std::string> ourText(const ExifTagText& tag) {
  if (!tag.present) return std::nullopt;
  return std::string(tag.text());
}

// The XMP capture date as exiv2 reads it: the first of the properties that parses.
std::optional<CaptureTime> xmpDate(const Exiv2Metadata& metadata) {
  // The order decides the result when several properties hold dates. One that is there but does
  // not parse passes on to the next.
  for (const char* key :
       {"Xmp.exif.DateTimeOriginal", "Xmp.photoshop.DateCreated", "Xmp.xmp.CreateDate"}) {
    const auto found = metadata.xmp.findKey(Exiv2::XmpKey(key));
    if (found == metadata.xmp.end()) continue;
    if (const auto wall = parseDateText(found->toString())) return captureTimeOf(*wall);
  }
  return std::nullopt;
}

std::optional<CaptureTime> ourXmpDate(const ExifDateTags& tags) {
  if (!tags.xmpDate) return std::nullopt;
  return captureTimeOf(*tags.xmpDate);
}

// The reader may decline a file, but where it answers it has to agree with exiv2. Undetermined
// samples are skipped in the loop, and the list of names at the end keeps that from hiding a
// reader that declines too much.
TEST(ExifDateTagsSamples, AgreeWithExiv2) {
  ASSERT_TRUE(fs::is_directory(samplesDir())) << samplesDir();
  std::set<std::string> determined;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(samplesDir())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const auto name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const DateAnswer<ExifDateTags> answer = readExifDateTagsFromFile(entry.path());
    if (!answer.isKnown()) continue;
    determined.insert(name);
    const auto theirs = readWithExiv2(entry.path());
    // Stops the whole test, because the result is dereferenced on the next line.
    ASSERT_TRUE(theirs.has_value()) << "exiv2 cannot read a file the reader determined";
    const auto& exif = theirs->exif;
    if (answer.hasDate()) {
      const ExifDateTags& ours = answer.date();
      EXPECT_EQ(ourText(ours.dateTimeOriginal), exifText(exif, "Exif.Photo.DateTimeOriginal"));
      EXPECT_EQ(ourText(ours.subSecTimeOriginal), exifText(exif, "Exif.Photo.SubSecTimeOriginal"));
      EXPECT_EQ(ourText(ours.offsetTimeOriginal), exifText(exif, "Exif.Photo.OffsetTimeOriginal"));
      EXPECT_EQ(ourText(ours.dateTimeDigitized), exifText(exif, "Exif.Photo.DateTimeDigitized"));
      EXPECT_EQ(ourText(ours.subSecTimeDigitized),
                exifText(exif, "Exif.Photo.SubSecTimeDigitized"));
      EXPECT_EQ(ourText(ours.offsetTimeDigitized),
                exifText(exif, "Exif.Photo.OffsetTimeDigitized"));
      // Without a note of other places, the dates read are all the file has.
      if (!ours.otherDateSources) {
        EXPECT_FALSE(exifText(exif, "Exif.Image.DateTimeOriginal"));
        EXPECT_EQ(ourXmpDate(ours), xmpDate(*theirs));
      }
    } else {
      // An answer of none claims that there is no date in any of these places, so each of them is
      // checked with exiv2.
      EXPECT_FALSE(exifText(exif, "Exif.Photo.DateTimeOriginal"));
      EXPECT_FALSE(exifText(exif, "Exif.Photo.DateTimeDigitized"));
      EXPECT_FALSE(exifText(exif, "Exif.Image.DateTimeOriginal"));
      EXPECT_FALSE(xmpDate(*theirs));
    }
  }
  // The count is only printed; what has to be determined is fixed by the names below.
  std::cout << determined.size() << " of " << files << " sample files determined\n";
  // The common camera JPEGs, TIFFs and TIFF-based raws must not fall back to exiv2.
  for (const char* name :
       {"Apple.jpg", "Canon1DmkIII.jpg", "Sigma.jpg", "buggy_panorama.jpg", "ship.jpg",
        "prairie_falcon.jpg", "no-exif.jpg", "image-2011.jpg", "example.tif", "ExifTool.tif",
        "CanonRaw.cr2", "IMG_1361.dng", "sony_alpha_a7iii_raw_image.ARW"}) {
    // This also fails when a sample is missing from the directory, as its name then never enters
    // the set.
    EXPECT_TRUE(determined.count(name)) << name << " is undetermined";
  }
}

}  // namespace
}  // namespace kel::folderlib::parsers
