// list on real folder libraries: every field against the files, the walk's order, --since.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"
#include "text/utf8.h"

namespace kel::testing {
namespace {

struct Listed {
  ProcessResult result;
  std::vector<std::map<std::string, std::string>> records;
};

Listed list(const SampleLibrary& library, const std::vector<std::string>& arguments = {}) {
  Listed listed;
  std::vector<std::string> argv = {"list"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  listed.result = library.run(argv);
  for (const auto& line : linesOf(listed.result.out)) {
    EXPECT_TRUE(text::isValidUtf8(line)) << line;
    const auto record = parseJsonObject(line);
    EXPECT_TRUE(record) << line;
    if (record) listed.records.push_back(*record);
  }
  return listed;
}

std::vector<std::string> idsOf(const Listed& listed) {
  std::vector<std::string> ids;
  for (const auto& record : listed.records) ids.push_back(record.at("id"));
  return ids;
}

Millis nowMillis() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// JPEG, HEIC, MOV, MP4 and CR2 files are dated in the listing process itself: a copy of the tool
// with no reader program beside it lists the same dates.
TEST(ListE2e, PhoneAndCameraFilesNeedNoReaderProcess) {
  SampleLibrary library;
  const auto lone = library.scratch() / "lone" / "kel-photos";
  std::filesystem::create_directories(lone.parent_path());
  std::filesystem::copy_file(kelBinary(), lone);
  ProcessOptions options;
  options.environment = toolEnvironment(library.root(), library.home());
  const auto result = runProcess({lone.string(), "list"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  const auto lines = linesOf(result.out);
  ASSERT_EQ(lines.size(), library.expected().size()) << result.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto record = parseJsonObject(lines[i]);
    ASSERT_TRUE(record) << lines[i];
    EXPECT_EQ(record->at("created"), library.expected()[i].created) << lines[i];
  }
}

TEST(ListE2e, EveryRecordMatchesItsFile) {
  SampleLibrary library;
  const auto listed = list(library);
  EXPECT_EQ(listed.result.exitStatus, 0);
  EXPECT_EQ(listed.result.err, "");
  ASSERT_EQ(listed.records.size(), library.expected().size()) << listed.result.out;
  for (std::size_t i = 0; i < listed.records.size(); ++i) {
    const auto& record = listed.records[i];
    const auto& expected = library.expected()[i];
    SCOPED_TRACE(expected.id);
    EXPECT_EQ(record.size(), 7u);
    EXPECT_EQ(record.at("id"), expected.id);
    EXPECT_EQ(record.at("assetId"), expected.assetId);
    EXPECT_EQ(record.at("type"), expected.type);
    EXPECT_EQ(record.at("filename"), expected.filename);
    EXPECT_EQ(record.at("created"), expected.created);
    EXPECT_EQ(record.at("size"), std::to_string(std::filesystem::file_size(expected.file)));
    // modified: the latest change of any of the asset's files, sidecars included, or of a
    // folder on its path below the root, as a run that has not seen the folders before takes
    // their arrival.
    const auto modified = parseTimestamp(record.at("modified"));
    ASSERT_TRUE(modified);
    auto changedFiles = expected.assetFiles;
    for (auto folder = expected.file.parent_path(); folder != library.root();
         folder = folder.parent_path()) {
      changedFiles.push_back(folder);
    }
    const long long changed = latestChangeMicros(changedFiles);
    EXPECT_LE(std::llabs(modified->time_since_epoch().count() * 1000 - changed), 1000)
        << record.at("modified");
  }  // A second run answers from the metadata index kept in the cache folder, with the same result.
  const auto again = list(library);
  EXPECT_EQ(again.result.out, listed.result.out);
  EXPECT_TRUE(std::filesystem::exists(library.home() / ".cache/kel-photos"));
}

// The index only saves reading: dates the quick reader finds, those only the full readers find
// (HEIC, PNG, videos) and the absence of a date come out the same from it as from the files.
TEST(ListE2e, SameOutputWithAndWithoutTheIndex) {
  SampleLibrary library;
  library.addSample("photo.png", "more/photo.png");
  library.addSample("PNG.png", "more/PNG.png");
  library.addSample("QuickTime.heic", "more/QuickTime.heic");
  library.addSample("Apple.jpg", "more/Apple.jpg");
  library.addSample("ExifTool.tif", "more/ExifTool.tif");
  library.addSample("small_video.mp4", "more/small_video.mp4");
  library.addSample("no-exif.jpg", "more/no-exif.jpg");
  const auto cache = library.home() / ".cache/kel-photos";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--since", "2001-01-01T00:00:00Z"}}) {
    SCOPED_TRACE(arguments.empty() ? "list" : "list --since");
    std::filesystem::remove_all(cache);
    const auto cold = list(library, arguments);
    ASSERT_EQ(cold.result.exitStatus, 0) << cold.result.err;
    EXPECT_GE(cold.records.size(), library.expected().size() + 7);
    ASSERT_TRUE(std::filesystem::exists(cache));
    const auto warm = list(library, arguments);
    EXPECT_EQ(warm.result.out, cold.result.out);
    std::filesystem::remove_all(cache);
    const auto rebuilt = list(library, arguments);
    EXPECT_EQ(rebuilt.result.out, cold.result.out);
    EXPECT_EQ(warm.result.err + rebuilt.result.err, "");
  }
}

// An asset takes the date of the first of its files, photos before videos, that has one.
TEST(ListE2e, AnAssetTakesTheDateOfItsFirstFileThatHasOne) {
  SampleLibrary library;
  std::ofstream(library.root() / "IMG_0005.HEIC", std::ios::binary) << "not a HEIF file";
  library.addSample("Canon1DmkIII.jpg", "IMG_0005.JPG");
  library.addSample("QuickTime.heic", "live/IMG_0006.HEIC");  // holds no date
  library.addSample("quicktime-jpeg.mov", "live/IMG_0006.MOV");
  const std::map<std::string, std::string> expected = {
      {"IMG_0005/0", "2007-02-22T17:02:42.810Z"},
      {"IMG_0005/1", "2007-02-22T17:02:42.810Z"},
      {"live/IMG_0006/0", "2003-06-29T17:17:17.000Z"},
      {"live/IMG_0006/1", "2003-06-29T17:17:17.000Z"},
  };
  // Without an index, then from the index the first run left.
  for (const char* run : {"cold", "warm"}) {
    SCOPED_TRACE(run);
    const auto listed = list(library);
    ASSERT_EQ(listed.result.exitStatus, 0) << listed.result.err;
    std::map<std::string, std::string> created;
    for (const auto& record : listed.records) {
      if (expected.contains(record.at("id"))) created[record.at("id")] = record.at("created");
    }
    EXPECT_EQ(created, expected);
  }
}

TEST(ListE2e, EmptyAndMissingPartsOfALibrary) {
  SampleLibrary library;
  std::filesystem::remove_all(library.root());
  std::filesystem::create_directories(library.root() / "empty/deeper");
  const auto listed = list(library);
  EXPECT_EQ(listed.result.exitStatus, 0);
  EXPECT_EQ(listed.result.out, "");
  EXPECT_EQ(listed.result.err, "");
}

TEST(ListE2e, SinceSeesEveryChangeAndFutureCaptureDates) {
  SampleLibrary library;
  // Let the clock pass every change made so far, the folders' included (a folder seen for the
  // first time arrived at its last change), then take the bound.
  std::vector<std::filesystem::path> everything{library.root()};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(library.root())) {
    everything.push_back(entry.path());
  }
  const long long latest = latestChangeMicros(everything);
  while (nowMillis().time_since_epoch().count() * 1000 <= latest + 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Millis since = nowMillis();
  EXPECT_EQ(idsOf(list(library, {"--since", formatTimestamp(since)})), std::vector<std::string>{});

  // A photo copied in with its old modification time kept still changed just now.
  const auto original = library.scratch() / "camera/IMG_0001.JPG";
  std::filesystem::create_directories(original.parent_path());
  std::filesystem::copy_file(sampleFile("Apple.jpg"), original);
  setModificationTime(original, 1475086685000);  // 2016-09-28
  const auto copied = library.root() / "imported/IMG_0001.JPG";
  std::filesystem::create_directories(copied.parent_path());
  ASSERT_EQ(std::system(("cp -p '" + original.string() + "' '" + copied.string() + "'").c_str()),
            0);
  ASSERT_LT(std::filesystem::last_write_time(copied),
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // Touching a sidecar changes its asset too.
  { std::ofstream(library.root() / "2024/03/IMG_5195.xmp", std::ios::app) << " "; }

  const auto listed = list(library, {"--since=" + formatTimestamp(since)});
  EXPECT_EQ(listed.result.exitStatus, 0);
  EXPECT_EQ(idsOf(listed), (std::vector<std::string>{"2024/03/IMG_5195/0", "2024/03/IMG_5195/1",
                                                     "imported/IMG_0001/0"}));
  EXPECT_EQ(listed.records.back().at("created"), "2016-09-28T18:18:05.813Z");

  // A capture date later than the bound lists the asset however old its files are.
  const auto future = library.addSample("no-exif.jpg", "future.jpg");
  ASSERT_EQ(std::system(("exiv2 -M'set Exif.Photo.DateTimeOriginal 2099:01:01 00:00:00' -M'set "
                         "Exif.Photo.OffsetTimeOriginal +02:00' '" +
                         future.string() + "'")
                            .c_str()),
            0);
  const std::string later = "2098-12-31T21:59:59.999Z";
  EXPECT_EQ(idsOf(list(library, {"--since", later})), std::vector<std::string>{"future/0"});
  // Strictly later: a bound equal to the capture date leaves it out.
  EXPECT_EQ(idsOf(list(library, {"--since", "2098-12-31T22:00:00.000Z"})),
            std::vector<std::string>{});
}

// An instant to the nanosecond as RFC 3339 text with nine fraction digits and the given zone.
std::string nanosecondText(timespec time, const char* zone, char separator = 'T') {
  tm parts{};
  gmtime_r(&time.tv_sec, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d.%09ld%s", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, separator, parts.tm_hour, parts.tm_min,
                parts.tm_sec, time.tv_nsec, zone);
  return text;
}

timespec minusOneNanosecond(timespec time) {
  return time.tv_nsec > 0 ? timespec{time.tv_sec, time.tv_nsec - 1}
                          : timespec{time.tv_sec - 1, 999999999};
}

TEST(ListE2e, SinceTakesWhatClientsWriteAndComparesToTheNanosecond) {
  SampleLibrary library;
  // A client written in Python takes its mark so, before the run; the file system's clock
  // advances in ticks of a few milliseconds, so let one pass on each side.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto clock = runProcess(
      {"/usr/bin/python3", "-c",
       "from datetime import datetime, timezone; print(datetime.now(timezone.utc).isoformat())"});
  ASSERT_EQ(clock.exitStatus, 0) << clock.err;
  const std::string mark = clock.out.substr(0, clock.out.find('\n'));
  ASSERT_TRUE(mark.ends_with("+00:00")) << mark;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto added = library.addSample("Apple.jpg", "new/IMG_1.jpg");

  const auto sinceMark = list(library, {"--since", mark});
  EXPECT_EQ(sinceMark.result.exitStatus, 0) << sinceMark.result.err;
  EXPECT_EQ(idsOf(sinceMark), std::vector<std::string>{"new/IMG_1/0"});

  // Strictly later, to the nanosecond of the file's change time: the bound at that very
  // nanosecond leaves the file out, one nanosecond before takes it in, whatever the form.
  struct stat info {};
  ASSERT_EQ(::stat(added.c_str(), &info), 0);
  const timespec changed = info.st_ctim;
  const timespec before = minusOneNanosecond(changed);
  for (const auto& bound : {nanosecondText(changed, "Z"), nanosecondText(changed, "+00:00"),
                            nanosecondText(changed, "z", 't')}) {
    const auto listed = list(library, {"--since=" + bound});
    EXPECT_EQ(listed.result.exitStatus, 0) << bound;
    EXPECT_EQ(idsOf(listed), std::vector<std::string>{}) << bound;
  }
  for (const auto& bound : {nanosecondText(before, "Z"), nanosecondText(before, "-00:00"),
                            nanosecondText(before, "z", 't')}) {
    const auto listed = list(library, {"--since", bound});
    EXPECT_EQ(listed.result.exitStatus, 0) << bound;
    EXPECT_EQ(idsOf(listed), std::vector<std::string>{"new/IMG_1/0"}) << bound;
  }
}

}  // namespace
}  // namespace kel::testing
