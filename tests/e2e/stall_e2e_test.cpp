// list over files whose reads never return (a hung share, a cloud folder that downloads on first
// read) and without its reader program: every run ends with status 0, such files get their
// file times, and none of those answers is kept in the index, except that a file whose read
// timed out on two runs is remembered as dateless until it changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"
#include "tests/e2e/stalling_mount.h"

namespace kel::testing {
namespace {

using namespace std::chrono_literals;

// A run that takes this long is taken for hung; runs that end take a few seconds.
constexpr auto kHungAfter = 60s;

// The names of the files opened through the mount since the last call.
class OpenLog {
 public:
  explicit OpenLog(std::filesystem::path file) : file_(std::move(file)) {}
  std::vector<std::string> takeNew() {
    const auto all = linesOf(readFileBytes(file_));
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken_), all.end());
    taken_ = all.size();
    std::sort(fresh.begin(), fresh.end());
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    return fresh;
  }

 private:
  std::filesystem::path file_;
  std::size_t taken_ = 0;
};

struct Listing {
  ProcessResult result;
  std::map<std::string, std::string> created;  // by file name
  bool hung = false;
};

Listing listing(const std::filesystem::path& binary, const std::filesystem::path& pictures,
                const std::filesystem::path& home, StallingMount* mount = nullptr) {
  Listing listing;
  Watchdog watchdog(kHungAfter, [mount] {
    if (mount) mount->abort();
  });
  ProcessOptions options;
  options.environment = toolEnvironment(pictures, home);
  listing.result = runProcess({binary.string(), "list"}, options);
  listing.hung = watchdog.dismiss();
  for (const auto& line : linesOf(listing.result.out)) {
    const auto record = parseJsonObject(line);
    EXPECT_TRUE(record) << line;
    if (record) listing.created[record->at("filename")] = record->at("created");
  }
  return listing;
}

// Whole seconds, so the file times pass through FUSE exactly.
std::string setSecondsTime(const std::filesystem::path& file, long long seconds) {
  setModificationTime(file, seconds * 1000);
  return formatTimestamp(Millis(std::chrono::seconds(seconds)));
}

// A library with a local folder and a mounted one, as a pictures folder holding a cloud drive.
struct StallFixture {
  TempDir temp;
  std::filesystem::path pictures = temp.path() / "Pictures";
  std::filesystem::path home = temp.path() / "home";
  std::filesystem::path source = temp.path() / "remote";
  OpenLog opened{temp.path() / "opened.log"};
  std::unique_ptr<StallingMount> mount;
  std::string stalledJpegTime, stuckPngTime;

  // False (with the reason) when FUSE cannot mount here.
  bool build(std::string& why) {
    std::filesystem::create_directories(pictures / "cloud");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(source);
    auto copy = [&](const std::string& sample, const std::filesystem::path& to) {
      std::filesystem::copy_file(samplesDir() / sample, to);
      return to;
    };
    copy("buggy_panorama.jpg", pictures / "local.jpg");
    copy("Apple.jpg", source / "apple.jpg");
    copy("photo.png", source / "photo.png");
    stalledJpegTime = setSecondsTime(copy("Canon1DmkIII.jpg", source / "stalled.jpg"), 1330837567);
    stuckPngTime = setSecondsTime(copy("photo.png", source / "stuck.png"), 1262304000);
    mount = StallingMount::start(source, pictures / "cloud", temp.path() / "opened.log",
                                 {"stalled.jpg", "stuck.png"}, why);
    return mount != nullptr;
  }

  Listing list() { return listing(kelBinary(), pictures, home, mount.get()); }
};

void expectEnded(const Listing& run) {
  EXPECT_FALSE(run.hung) << "list did not end until the stalled reads were failed";
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
}

TEST(StallE2e, StalledReadsCostTheirDatesNotTheRun) {
  StallFixture fixture;
  std::string why;
  if (!fixture.build(why)) GTEST_SKIP() << "cannot mount FUSE here: " << why;
  const std::map<std::string, std::string> realDates = {{"local.jpg", "2022-04-24T08:35:53.358Z"},
                                                        {"apple.jpg", "2016-09-28T18:18:05.813Z"},
                                                        {"photo.png", "2015-01-18T12:01:01.000Z"}};
  auto expectDates = [&](const Listing& run) {
    auto want = realDates;
    want["stalled.jpg"] = fixture.stalledJpegTime;
    want["stuck.png"] = fixture.stuckPngTime;
    EXPECT_EQ(run.created, want);
  };

  const auto first = fixture.list();
  expectEnded(first);
  expectDates(first);
  EXPECT_EQ(fixture.opened.takeNew(),
            (std::vector<std::string>{"apple.jpg", "photo.png", "stalled.jpg", "stuck.png"}));

  // Nothing from the stalled files was kept: they are read again.
  const auto second = fixture.list();
  expectEnded(second);
  expectDates(second);
  EXPECT_EQ(fixture.opened.takeNew(), (std::vector<std::string>{"stalled.jpg", "stuck.png"}));

  // Timed out twice for the same version: dateless until they change.
  const auto third = fixture.list();
  expectEnded(third);
  expectDates(third);
  EXPECT_EQ(fixture.opened.takeNew(), std::vector<std::string>{});

  // A changed file is read again; the unchanged one stays remembered.
  fixture.stalledJpegTime = setSecondsTime(fixture.source / "stalled.jpg", 1330837999);
  const auto fourth = fixture.list();
  expectEnded(fourth);
  expectDates(fourth);
  EXPECT_EQ(fixture.opened.takeNew(), std::vector<std::string>{"stalled.jpg"});
}

// Sidecars on a share are read by the reader processes, as its media files are, and their dates
// are kept like any other.
TEST(StallE2e, SidecarsOnAShareGiveTheirDates) {
  TempDir temp;
  const auto pictures = temp.path() / "Pictures";
  const auto home = temp.path() / "home";
  const auto source = temp.path() / "remote";
  for (const auto& folder : {pictures / "cloud", home, source}) {
    std::filesystem::create_directories(folder);
  }
  for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"}) {
    std::filesystem::copy_file(samplesDir() / "no-exif.jpg", source / name);
  }
  std::ofstream(source / "IMG_1.xmp")
      << R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
         R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description )"
         R"(xmlns:exif="http://ns.adobe.com/exif/1.0/" )"
         R"(exif:DateTimeOriginal="2019-05-04T06:51:47+02:00"/></rdf:RDF></x:xmpmeta>)";
  std::ofstream(source / "IMG_2.jpg.json") << R"({"photoTakenTime":{"timestamp":"1577880000"}})";
  OpenLog opened(temp.path() / "opened.log");
  std::string why;
  const auto mount =
      StallingMount::start(source, pictures / "cloud", temp.path() / "opened.log", {}, why);
  if (!mount) GTEST_SKIP() << "cannot mount FUSE here: " << why;
  const std::map<std::string, std::string> want = {{"IMG_1.jpg", "2019-05-04T04:51:47.000Z"},
                                                   {"IMG_2.jpg", "2020-01-01T12:00:00.000Z"}};

  const auto first = listing(kelBinary(), pictures, home, mount.get());
  expectEnded(first);
  EXPECT_EQ(first.created, want);
  EXPECT_EQ(opened.takeNew(),
            (std::vector<std::string>{"IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg", "IMG_2.jpg.json"}));

  const auto second = listing(kelBinary(), pictures, home, mount.get());
  expectEnded(second);
  EXPECT_EQ(second.created, want);
  EXPECT_EQ(opened.takeNew(), std::vector<std::string>{}) << "the dates come from the index";
}

// The tool alone, or beside a reader program that cannot serve: one line on standard error,
// status 0, file times for the files that needed the reader, and nothing of that kept.
TEST(StallE2e, ReaderThatCannotRunIsReportedOnceAndNothingIsKept) {
  struct Case {
    std::string name;
    std::optional<std::string> readerText;  // none: no reader program at all
    std::filesystem::perms mode;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, std::filesystem::perms::none},
      {"not executable", "#!/bin/sh\nexit 0\n", std::filesystem::perms::owner_read},
      {"not a program", "no interpreter here\n", std::filesystem::perms::owner_all},
      {"ends at once", "#!/bin/sh\nexit 3\n", std::filesystem::perms::owner_all},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir temp;
    const auto pictures = temp.path() / "Pictures";
    const auto home = temp.path() / "home";
    const auto bin = temp.path() / "bin";
    std::filesystem::create_directories(pictures / "more");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(kelBinary(), bin / "kel-photos");
    if (test.readerText) {
      // Where the tool looks for it, as installed beside it.
      const auto reader = bin / ".." / "libexec" / "kel-photos" / "kel-photos-reader";
      std::filesystem::create_directories(reader.parent_path());
      std::ofstream(reader) << *test.readerText;
      std::filesystem::permissions(reader, test.mode);
    }
    std::filesystem::copy_file(samplesDir() / "Apple.jpg", pictures / "apple.jpg");
    std::filesystem::copy_file(samplesDir() / "photo.png", pictures / "photo.png");
    std::filesystem::copy_file(samplesDir() / "photo.png", pictures / "more" / "again.png");
    const auto pngTime = setSecondsTime(pictures / "photo.png", 1262304000);
    const auto againTime = setSecondsTime(pictures / "more" / "again.png", 1262305000);

    const auto alone = listing(bin / "kel-photos", pictures, home);
    EXPECT_EQ(alone.result.exitStatus, 0);
    const auto lines = linesOf(alone.result.err);
    EXPECT_EQ(lines.size(), 1u) << alone.result.err;
    for (const auto& line : lines) {
      EXPECT_NE(line.find("kel-photos-reader"), std::string::npos) << line;
      EXPECT_NE(line.find("fall back to their file times"), std::string::npos) << line;
    }
    EXPECT_EQ(alone.created,
              (std::map<std::string, std::string>{{"apple.jpg", "2016-09-28T18:18:05.813Z"},
                                                  {"photo.png", pngTime},
                                                  {"again.png", againTime}}));

    // The whole tool, on the index that run left: the PNG dates are read now.
    const auto whole = listing(kelBinary(), pictures, home);
    EXPECT_EQ(whole.result.exitStatus, 0);
    EXPECT_EQ(whole.result.err, "");
    EXPECT_EQ(whole.created.at("photo.png"), "2015-01-18T12:01:01.000Z");
    EXPECT_EQ(whole.created.at("again.png"), "2015-01-18T12:01:01.000Z");
  }
}

// Nothing needed the reader: nothing to say.
TEST(StallE2e, MissingReaderGoesUnmentionedWhenNoFileNeedsIt) {
  TempDir temp;
  const auto pictures = temp.path() / "Pictures";
  const auto home = temp.path() / "home";
  std::filesystem::create_directories(pictures);
  std::filesystem::create_directories(home);
  std::filesystem::copy_file(kelBinary(), temp.path() / "kel-photos");
  std::filesystem::copy_file(samplesDir() / "Apple.jpg", pictures / "apple.jpg");
  const auto run = listing(temp.path() / "kel-photos", pictures, home);
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.created,
            (std::map<std::string, std::string>{{"apple.jpg", "2016-09-28T18:18:05.813Z"}}));
}

}  // namespace
}  // namespace kel::testing
