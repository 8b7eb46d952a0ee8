#include "folderlib/dates/first_dated_file.h"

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

TEST(AddDateRequest, PhotosByNameThenVideosThenSidecarsWithTheirPaths) {
  files::AssetFiles live;
  live.directory = "2024/03";
  live.photos = {files::FileEntry{"IMG_1.HEIC", parsers::FileKind::photo, {}},
                 files::FileEntry{"IMG_1.JPG", parsers::FileKind::photo, {}}};
  live.videos = {files::FileEntry{"IMG_1.MOV", parsers::FileKind::video, {}}};
  live.sidecars = {files::FileEntry{"IMG_1.xmp", parsers::FileKind::sidecar, {}}};
  live.videos.front().info.size = 42;
  files::AssetFiles atRoot;
  atRoot.videos = {files::FileEntry{"clip.mp4", parsers::FileKind::video, {}}};
  DateRequests request;
  addDateRequest(request, "/home/u/Pictures", live);
  addDateRequest(request, "/home/u/Pictures", atRoot);
  EXPECT_EQ(request.firstFile, (std::vector<std::size_t>{0, 4}));
  ASSERT_EQ(request.files.size(), 5u);
  const struct {
    const char* relativePath;
    parsers::MediaKind kind;
    parsers::SidecarFormat sidecar;
  } expected[] = {{"2024/03/IMG_1.HEIC", parsers::MediaKind::photo, parsers::SidecarFormat::none},
                  {"2024/03/IMG_1.JPG", parsers::MediaKind::photo, parsers::SidecarFormat::none},
                  {"2024/03/IMG_1.MOV", parsers::MediaKind::video, parsers::SidecarFormat::none},
                  {"2024/03/IMG_1.xmp", parsers::MediaKind::photo, parsers::SidecarFormat::xmp},
                  {"clip.mp4", parsers::MediaKind::video, parsers::SidecarFormat::none}};
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    EXPECT_EQ(request.files[i].relativePath, expected[i].relativePath);
    EXPECT_EQ(request.files[i].path, std::string("/home/u/Pictures/") + expected[i].relativePath);
    EXPECT_EQ(request.files[i].kind, expected[i].kind);
    EXPECT_EQ(request.files[i].sidecar, expected[i].sidecar);
  }
  EXPECT_EQ(request.files[2].info.size, 42);
}

// Files named "dated-<year>..." have a date in that year, "slow..." could not be read this time,
// the others have none.
parsers::DateAnswer<parsers::CaptureTime> answerByName(const FileToDate& file) {
  if (file.relativePath.starts_with("dated-")) {
    return parsers::DateAnswer<parsers::CaptureTime>::found(
        parsers::CaptureTime::instant(utc(std::stoi(file.relativePath.substr(6, 4)), 1, 1)));
  }
  if (file.relativePath.starts_with("slow")) {
    return parsers::DateAnswer<parsers::CaptureTime>::unknown(parsers::UnknownDate::skipped);
  }
  return parsers::DateAnswer<parsers::CaptureTime>::none();
}

// Assets of files with these names, one list of names each.
DateRequests requestsOf(const std::vector<std::vector<std::string>>& assets) {
  DateRequests requests;
  for (const auto& names : assets) {
    requests.firstFile.push_back(requests.files.size());
    for (const auto& name : names) {
      const auto kind =
          name.ends_with(".MOV") ? parsers::MediaKind::video : parsers::MediaKind::photo;
      requests.files.push_back(FileToDate{"/p/" + name, name, kind, {}});
    }
  }
  return requests;
}

std::vector<std::vector<std::string>> pathsOf(const FakeDateSource::Record& record) {
  std::vector<std::vector<std::string>> batches;
  for (const auto& batch : record.batches()) {
    auto& paths = batches.emplace_back();
    for (const auto& file : batch) paths.push_back(file.relativePath);
  }
  return batches;
}

// Each asset takes the date of its first file with one; a file is read only when every file
// before it has none, and each round reads the next file of every asset at once.
TEST(FirstDatedFiles, TheFirstFileWithADateInOrderReadInRounds) {
  const struct {
    std::vector<std::string> files;
    std::optional<int> year;
  } assets[] = {
      {{"unreadable.HEIC", "dated-2005.JPG"}, 2005},        // a HEIC without a date, its JPEG
      {{"undated.HEIC", "dated-2006.MOV"}, 2006},           // a live photo: the movie's date
      {{"dated-2007.HEIC", "dated-1999.MOV"}, 2007},        // the first date wins; MOV not read
      {{"slow.HEIC", "none.JPG", "dated-2008.MOV"}, 2008},  // unread this time counts as none
      {{"none.JPG", "none.MOV"}, std::nullopt},
      {{"dated-2009.JPG"}, 2009},
      {{}, std::nullopt},
  };
  std::vector<std::vector<std::string>> names;
  for (const auto& asset : assets) names.push_back(asset.files);
  auto record = std::make_shared<FakeDateSource::Record>();
  FakeDateSource source(answerByName, record);
  parsers::LocalTimeZone zone;
  const auto dates = firstDatedFiles(source, requestsOf(names), zone);
  ASSERT_EQ(dates.size(), std::size(assets));
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const auto expected =
        assets[i].year ? std::optional(parsers::CaptureTime::instant(utc(*assets[i].year, 1, 1)))
                       : std::nullopt;
    EXPECT_EQ(dates[i], expected) << "asset " << i;
  }
  EXPECT_EQ(pathsOf(*record), (std::vector<std::vector<std::string>>{
                                  {"unreadable.HEIC", "undated.HEIC", "dated-2007.HEIC",
                                   "slow.HEIC", "none.JPG", "dated-2009.JPG"},
                                  {"dated-2005.JPG", "dated-2006.MOV", "none.JPG", "none.MOV"},
                                  {"dated-2008.MOV"}}));
}

// What the source knows without reading (an index) stands for a read: a known date ends the
// asset, a known absence moves on to the next file, and nothing known is read again.
TEST(FirstDatedFiles, KnownAnswersSpareTheirReads) {
  const std::map<std::string, parsers::DateAnswer<parsers::CaptureTime>> index = {
      {"a.HEIC", parsers::DateAnswer<parsers::CaptureTime>::none()},
      {"a.JPG", parsers::DateAnswer<parsers::CaptureTime>::found(
                    parsers::CaptureTime::wallClock(std::chrono::hours(24)))},
      {"b.HEIC", parsers::DateAnswer<parsers::CaptureTime>::none()},
      {"c.HEIC", parsers::DateAnswer<parsers::CaptureTime>::found(
                     parsers::CaptureTime::instant(utc(2010, 1, 1)))},
  };
  std::vector<std::string> asked;
  auto known = [&](const FileToDate& file) {
    asked.push_back(file.relativePath);
    const auto found = index.find(file.relativePath);
    if (found == index.end())
      return parsers::DateAnswer<parsers::CaptureTime>::unknown(parsers::UnknownDate::notRead);
    return found->second;
  };
  auto record = std::make_shared<FakeDateSource::Record>();
  FakeDateSource source(answerByName, record, known);
  parsers::LocalTimeZone zone;
  const auto dates = firstDatedFiles(source,
                                     requestsOf({{"a.HEIC", "a.JPG", "dated-2001.MOV"},
                                                 {"b.HEIC", "dated-2002.MOV"},
                                                 {"c.HEIC", "dated-2003.MOV"}}),
                                     zone);
  EXPECT_EQ(dates, (std::vector<std::optional<parsers::CaptureTime>>{
                       parsers::CaptureTime::wallClock(std::chrono::hours(24)),
                       parsers::CaptureTime::instant(utc(2002, 1, 1)),
                       parsers::CaptureTime::instant(utc(2010, 1, 1))}));
  EXPECT_EQ(pathsOf(*record), (std::vector<std::vector<std::string>>{{"dated-2002.MOV"}}));
  // Every file of every asset, in order, before any read: an index must be asked in walk order.
  EXPECT_EQ(asked, (std::vector<std::string>{"a.HEIC", "a.JPG", "dated-2001.MOV", "b.HEIC",
                                             "dated-2002.MOV", "c.HEIC", "dated-2003.MOV"}));
}

// A timestamp prints with a four-digit year: a date whose instant falls outside the years 1 to
// 9999 is no date, and the asset's next file gives one.
TEST(FirstDatedFiles, ADateOutsideTheYearsOneTo9999GivesWayToTheNextSource) {
  using namespace std::chrono;
  const auto lastWall =
      sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59};
  const std::map<std::string, parsers::CaptureTime> dates = {
      // 9999-12-31 23:59:59 -14:00 and 0001-01-01 00:00:00 +14:00.
      {"past-9999.JPG", parsers::CaptureTime::instant(lastWall + hours{14})},
      {"before-1.JPG", parsers::CaptureTime::instant(sys_days{year{1} / January / 1} - hours{14})},
      {"last-wall.JPG", parsers::CaptureTime::wallClock(lastWall.time_since_epoch())},
      {"first-instant.JPG", parsers::CaptureTime::instant(sys_days{year{1} / January / 1})},
  };
  auto answer = [&](const FileToDate& file) {
    if (const auto found = dates.find(file.relativePath); found != dates.end()) {
      return parsers::DateAnswer<parsers::CaptureTime>::found(found->second);
    }
    return answerByName(file);
  };
  const auto firstDates = [&] {
    FakeDateSource source(answer, std::make_shared<FakeDateSource::Record>());
    parsers::LocalTimeZone zone;
    return firstDatedFiles(source,
                           requestsOf({{"past-9999.JPG", "dated-2005.MOV"},
                                       {"before-1.JPG", "dated-2007.MOV"},
                                       {"past-9999.JPG"},
                                       {"last-wall.JPG", "dated-2006.MOV"},
                                       {"first-instant.JPG"}}),
                           zone);
  };
  {
    // The last second of 9999 on the wall clock is a date in UTC...
    ZoneGuard zone("UTC");
    EXPECT_EQ(firstDates(), (std::vector<std::optional<parsers::CaptureTime>>{
                                parsers::CaptureTime::instant(utc(2005, 1, 1)),
                                parsers::CaptureTime::instant(utc(2007, 1, 1)), std::nullopt,
                                dates.at("last-wall.JPG"), dates.at("first-instant.JPG")}));
  }
  {
    // ...and the first hours of 10000 in Honolulu.
    ZoneGuard zone("Pacific/Honolulu");
    EXPECT_EQ(firstDates(),
              (std::vector<std::optional<parsers::CaptureTime>>{
                  parsers::CaptureTime::instant(utc(2005, 1, 1)),
                  parsers::CaptureTime::instant(utc(2007, 1, 1)), std::nullopt,
                  parsers::CaptureTime::instant(utc(2006, 1, 1)), dates.at("first-instant.JPG")}));
  }
}

}  // namespace
}  // namespace kel::folderlib::dates
