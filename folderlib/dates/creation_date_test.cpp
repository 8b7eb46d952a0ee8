/*
 * Runs creationDates once over six assets, a to f, each lacking the source that dated the one
 * before it, so a single expected list covers the whole order of fallbacks. A map of relative
 * paths stands for the metadata: the fake source looks files up in it and answers none for the
 * rest. Assets e and f have no entry there, so their dates must come from a file name and from
 * modification times.
 */
#include "folderlib/dates/creation_date.h"

#include <gtest/gtest.h>

#include <map>

#include "folderlib/test_support/fake_date_source.h"
#include "folderlib/test_support/folder_fixture.h"
#include "tests/support/zone_guard.h"

namespace kel::folderlib::dates {
namespace {

using kel::testing::ZoneGuard;
using testing::FakeDateSource;
using testing::utc;

// Left at 0, the modification time is the start of 1970, earlier than the other times used here.
files::FileEntry entry(const std::string& name, parsers::FileKind kind,
                       std::int64_t mtimeSeconds = 0) {
  files::FileEntry file{name, kind, {}};
  file.info.modified.tv_sec = mtimeSeconds;
  return file;
}

// Each source in turn, when those before it have no date: the photos' metadata, the videos',
// XMP sidecars, Takeout sidecars, a date in a photo's or video's name, the earliest file time.
TEST(CreationDates, TheFirstSourceInTheOrderThatHasADate) {
  // The date in a name is taken as local time: IMG_20100101_120000 is noon UTC, as expected below,
  // only while the zone is UTC.
  const ZoneGuard zone("UTC");
  // Dated by metadata: these files and sidecars.
  const std::map<std::string, photos::Instant> dated = {
      {"a/photo.JPG", utc(2001, 1, 1)},      {"a/photo.MOV", utc(2002, 1, 1)},
      {"b/photo.MOV", utc(2003, 1, 1)},      {"b/photo.xmp", utc(2004, 1, 1)},
      {"c/photo.xmp", utc(2005, 1, 1)},      {"c/photo.JPG.json", utc(2006, 1, 1)},
      {"d/photo.JPG.json", utc(2007, 1, 1)},
  };
  const auto asset = [](const std::string& directory, std::vector<files::FileEntry> photos,
                        std::vector<files::FileEntry> videos,
                        std::vector<files::FileEntry> sidecars) {
    files::AssetFiles files;
    files.directory = directory;
    files.photos = std::move(photos);
    files.videos = std::move(videos);
    files.sidecars = std::move(sidecars);
    return files;
  };
  const auto photo = [](std::int64_t mtime = 0) {
    return entry("photo.JPG", parsers::FileKind::photo, mtime);
  };
  const auto video = [] { return entry("photo.MOV", parsers::FileKind::video); };
  const auto xmp = [] { return entry("photo.xmp", parsers::FileKind::sidecar); };
  const auto json = [] { return entry("photo.JPG.json", parsers::FileKind::sidecar); };
  // In a, b and c the next source has a date too, one year later, so a wrong order shows in the
  // result. Asset c lists its JSON file before its XMP file, and the XMP date, 2005, is still
  // expected.
  const std::vector<files::AssetFiles> assets = {
      asset("a", {photo()}, {video()}, {xmp(), json()}),
      asset("b", {photo()}, {video()}, {xmp(), json()}),
      asset("c", {photo()}, {}, {json(), xmp()}),
      asset("d", {photo()}, {}, {json()}),
      asset("e",
            {entry("x.JPG", parsers::FileKind::photo, 300),
             entry("IMG_20100101_120000.JPG", parsers::FileKind::photo)},
            {}, {}),
      asset("f",
            {entry("x.JPG", parsers::FileKind::photo, 500),
             entry("y.JPG", parsers::FileKind::photo, 400)},
            {entry("z.MOV", parsers::FileKind::video, 450)}, {}),
  };
  const auto byPath = [&dated](const FileToDate& file) {
    const auto found = dated.find(file.relativePath);
    if (found == dated.end()) return parsers::DateAnswer<parsers::CaptureTime>::none();
    return parsers::DateAnswer<parsers::CaptureTime>::found(
        parsers::CaptureTime::instant(found->second));
  };
  FakeDateSource source(byPath, std::make_shared<FakeDateSource::Record>());
  parsers::LocalTimeZone localZone;
  // In e the name's date wins over both files' times, 300 and 0; in f the earliest of 500, 400 and
  // 450 is taken.
  EXPECT_EQ(creationDates(source, "/p", assets, localZone),
            (std::vector<photos::Instant>{utc(2001, 1, 1), utc(2003, 1, 1), utc(2005, 1, 1),
                                          utc(2007, 1, 1), utc(2010, 1, 1, 12),
                                          photos::Instant(std::chrono::seconds(400))}));
}

}  // namespace
}  // namespace kel::folderlib::dates
