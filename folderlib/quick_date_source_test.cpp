/*
 * Checks that the full readers get just the files the quick reader leaves unanswered, in their
 * order, and are made at most once per source. The first test uses a fake quick reader that
 * decides by file name; the second runs the real one on sample files behind the index. In both, a
 * spy takes the place of the full readers, logs what it is asked and gives a fixed date, so the
 * year of an answer shows where it came from.
 */
#include "folderlib/quick_date_source.h"

#include <gtest/gtest.h>

#include "folderlib/indexed_date_source.h"
#include "folderlib/test_support/folder_fixture.h"
#include "tests/support/process.h"

namespace kel::folderlib {
namespace {

namespace fs = std::filesystem;
using testing::FolderFixture;

// Records every file it is asked about; fails the test for a file the quick reader answered.
struct FullReaderSpy : CaptureDateSource {
  // The log is held by reference because the source under test owns the spy; it must outlive that
  // source.
  FullReaderSpy(std::vector<std::string>& log, std::function<bool(const DatedFile&)> quickAnswers)
      : log(log), quickAnswers(std::move(quickAnswers)) {}
  std::vector<CaptureAnswer> read(const std::vector<DatedFile>& files) override {
    std::vector<std::optional<photos::Instant>> dates;
    for (const auto& file : files) {
      EXPECT_FALSE(quickAnswers(file)) << file.relativePath << " reached the full readers";
      log.push_back(file.relativePath);
      // 2001 differs from the 1999 of the fake quick reader, which lets the tests tell the two
      // apart.
      dates.push_back(testing::utc(2001, 2, 3));
    }
    return settledAnswers(dates);
  }
  std::vector<std::string>& log;
  std::function<bool(const DatedFile&)> quickAnswers;
};

// The path is made up and nothing opens it: the fake quick reader looks at the file name alone,
// and the spy at the relative path.
DatedFile fileNamed(const std::string& name, MediaKind kind = MediaKind::photo) {
  return DatedFile{fs::path("/library") / name, name, kind, {}};
}

// Names starting "q-dated" get 1999-01-01, "q-none" no date; the rest only a full reader knows.
QuickDate fakeQuick(const DatedFile& file) {
  const auto name = fs::path(file.path).filename().string();
  if (name.starts_with("q-dated")) return {true, testing::utc(1999, 1, 1)};
  // Answered without a date is a final result and must not reach the full readers, unlike the
  // default QuickDate below, which leaves the file open.
  if (name.starts_with("q-none")) return {true, std::nullopt};
  return {};
}

bool fakeQuickAnswers(const DatedFile& file) { return fakeQuick(file).answered; }

TEST(QuickFirstDateSource, SendsOnlyUnansweredFilesToTheFullReadersInOrder) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expectedFull;
    std::vector<std::optional<int>> expectedYears;
  };
  // The first case has five files, more than kMinimumToShare (4), and the others two or none, so
  // both sides of that limit are covered.
  const std::vector<Case> cases = {
      {{"q-dated.jpg", "a.heic", "q-none.jpg", "b.mov", "q-dated2.jpg"},
       {"a.heic", "b.mov"},
       {1999, 2001, std::nullopt, 2001, 1999}},
      {{"a.png", "b.heic"}, {"a.png", "b.heic"}, {2001, 2001}},
      {{"q-none.jpg", "q-dated.jpg"}, {}, {std::nullopt, 1999}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.size() > 0 ? c.names.front() : "no files");
    std::vector<std::string> log;
    // Counts the calls of the maker, which shows both late creation and reuse.
    int made = 0;
    QuickFirstDateSource source(fakeQuick, [&] {
      ++made;
      return std::make_unique<FullReaderSpy>(log, fakeQuickAnswers);
    });
    std::vector<DatedFile> files;
    for (const auto& name : c.names) {
      files.push_back(
          fileNamed(name, name.ends_with(".mov") ? MediaKind::video : MediaKind::photo));
    }
    // Twice: the full readers are made once, and only when a file needs them.
    for (int round = 0; round < 2; ++round) {
      const auto dates = source.read(files);
      ASSERT_EQ(dates.size(), c.expectedYears.size());
      for (std::size_t i = 0; i < dates.size(); ++i) {
        // An assertion, since the year is read from both optionals below and neither may be empty
        // there.
        ASSERT_EQ(dates[i].date.has_value(), c.expectedYears[i].has_value()) << c.names[i];
        if (dates[i].date) {
          const auto day =
              std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*dates[i].date));
          EXPECT_EQ(static_cast<int>(day.year()), *c.expectedYears[i]) << c.names[i];
        }
      }
    }
    // Two rounds ask the same reader about the same files, so {"a.heic", "b.mov"} must appear
    // twice in a row in the log.
    std::vector<std::string> expectedLog = c.expectedFull;
    expectedLog.insert(expectedLog.end(), c.expectedFull.begin(), c.expectedFull.end());
    EXPECT_EQ(log, expectedLog);
    EXPECT_EQ(made, c.expectedFull.empty() ? 0 : 1);
  }
}

// With the real quick reader on camera files, behind the index as the tool uses it: photos it
// answers never reach the full readers, and a second walk makes no full readers at all.
TEST(QuickFirstDateSource, RealQuickReaderBehindTheIndex) {
  const fs::path samples = kel::testing::sourceDir() / ".." / "shared" / "samples";
  FolderFixture fixture;
  struct Sample {
    const char* source;
    const char* name;
    bool quick;
  };
  // `quick` states whether the real quick reader is expected to settle the file. b/undated.jpg is
  // true although it has no date, because knowing that there is none is an answer too.
  const std::vector<Sample> library = {
      {"Canon1DmkIII.jpg", "a/IMG_1.JPG", true}, {"IMG_5195.HEIC", "a/IMG_2.HEIC", false},
      {"photo.png", "a/IMG_3.PNG", false},       {"no-exif.jpg", "b/undated.jpg", true},
      {"small_video.mp4", "b/clip.mp4", false},  {"Sigma.jpg", "c/IMG_4.jpg", true},
  };
  for (const auto& sample : library) {
    fixture.makeFolder(fs::path(sample.name).parent_path().string());
    fs::copy_file(samples / sample.source, fixture.root() / sample.name);
  }
  auto quickAnswers = [&](const DatedFile& file) {
    for (const auto& sample : library) {
      if (file.relativePath == sample.name) return sample.quick;
    }
    // A file missing from the list would otherwise pass as unanswered without notice.
    ADD_FAILURE() << "unknown file " << file.relativePath;
    return false;
  };
  const auto cache = fixture.scratch() / "cache";
  // Each walk builds its own sources and opens the index again, so the cache folder is all that
  // one walk can hand to the next. The log and counter come from the caller to keep the walks
  // apart.
  auto walk = [&](std::vector<std::string>& log, int& made) {
    auto quickFirst = std::make_unique<QuickFirstDateSource>(quickCaptureDateOf, [&] {
      ++made;
      return std::make_unique<FullReaderSpy>(log, quickAnswers);
    });
    auto source = std::make_unique<IndexedDateSource>(std::move(quickFirst),
                                                      MetadataIndex::open(fixture.root(), cache));
    FetchCursor cursor(fixture.root(), {}, std::move(source), std::nullopt, 4);
    std::string text;
    // Identifier and raw tick count of each asset go into one string, so a single comparison
    // covers order, names and exact dates.
    while (auto asset = cursor.next()) {
      text += asset->localIdentifier() + "=" +
              std::to_string(asset->creationDate()->time_since_epoch().count()) + " ";
    }
    return text;
  };
  std::vector<std::string> first, second;
  int madeFirst = 0, madeSecond = 0;
  const auto listing = walk(first, madeFirst);
  // Exactly the three samples marked false, in the order of the walk.
  EXPECT_EQ(first, (std::vector<std::string>{"a/IMG_2.HEIC", "a/IMG_3.PNG", "b/clip.mp4"}));
  EXPECT_EQ(madeFirst, 1);
  // The spy's 2001 dates must turn up again although no full reader is made this time, so they can
  // only come from the index.
  EXPECT_EQ(walk(second, madeSecond), listing);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(madeSecond, 0) << "quick answers, with or without a date, come from the index";
}

}  // namespace
}  // namespace kel::folderlib
