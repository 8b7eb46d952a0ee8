#include "folderlib/dates/quick_date_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "folderlib/asset_fetch.h"
#include "folderlib/dates/indexed_date_source.h"
#include "folderlib/test_support/fake_date_source.h"
#include "folderlib/test_support/folder_fixture.h"
#include "tests/support/process.h"

namespace kel::folderlib::dates {
namespace {

namespace fs = std::filesystem;
using testing::FolderFixture;

using testing::FakeDateSource;

// Full readers that date every file 2001-02-03; fails the test for a file the quick reader
// answered.
FakeDateSource::Rule fullReaders(std::function<bool(const FileToDate&)> quickAnswers) {
  return [quickAnswers = std::move(quickAnswers)](const FileToDate& file) {
    EXPECT_FALSE(quickAnswers(file)) << file.relativePath << " reached the full readers";
    return parsers::DateAnswer<parsers::CaptureTime>::found(
        parsers::CaptureTime::instant(testing::utc(2001, 2, 3)));
  };
}

FileToDate fileNamed(const std::string& name, parsers::MediaKind kind = parsers::MediaKind::photo) {
  return FileToDate{fs::path("/library") / name, name, kind, {}};
}

// Names starting "q-dated" get 1999-01-01, "q-none" no date; the rest only a full reader knows.
parsers::DateAnswer<parsers::CaptureTime> fakeQuick(const FileToDate& file) {
  const auto name = fs::path(file.path).filename().string();
  if (name.starts_with("q-dated")) {
    return parsers::DateAnswer<parsers::CaptureTime>::found(
        parsers::CaptureTime::instant(testing::utc(1999, 1, 1)));
  }
  if (name.starts_with("q-none")) return parsers::DateAnswer<parsers::CaptureTime>::none();
  return parsers::DateAnswer<parsers::CaptureTime>::undetermined();
}

bool fakeQuickAnswers(const FileToDate& file) { return fakeQuick(file).isKnown(); }

TEST(QuickFirstDateSource, SendsOnlyUnansweredFilesToTheFullReadersInOrder) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expectedFull;
    std::vector<std::optional<int>> expectedYears;
  };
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
    auto record = std::make_shared<FakeDateSource::Record>();
    QuickFirstDateSource source(fakeQuick,
                                FakeDateSource::launcher(fullReaders(fakeQuickAnswers), record));
    std::vector<FileToDate> files;
    for (const auto& name : c.names) {
      files.push_back(fileNamed(
          name, name.ends_with(".mov") ? parsers::MediaKind::video : parsers::MediaKind::photo));
    }
    // Twice: the full readers are made once, and only when a file needs them.
    for (int round = 0; round < 2; ++round) {
      const auto dates = source.read(files);
      ASSERT_EQ(dates.size(), c.expectedYears.size());
      for (std::size_t i = 0; i < dates.size(); ++i) {
        ASSERT_EQ(dates[i].hasDate(), c.expectedYears[i].has_value()) << c.names[i];
        if (dates[i].hasDate()) {
          const auto day = std::chrono::year_month_day(
              std::chrono::floor<std::chrono::days>(photos::Instant(dates[i].date().value())));
          EXPECT_EQ(static_cast<int>(day.year()), *c.expectedYears[i]) << c.names[i];
        }
      }
    }
    std::vector<std::string> expectedLog = c.expectedFull;
    expectedLog.insert(expectedLog.end(), c.expectedFull.begin(), c.expectedFull.end());
    EXPECT_EQ(record->files(), expectedLog);
    EXPECT_EQ(record->sourcesMade(), c.expectedFull.empty() ? 0 : 1);
  }
}

// Files left to the full readers (those on a share) make them as soon as they are expected, once,
// before any is read; a batch of files the quick reader answers does not.
TEST(QuickFirstDateSource, FilesLeftToTheFullReadersMakeThemWhenExpected) {
  auto onShare = [](const FileToDate& file) { return file.relativePath.starts_with("nas/"); };
  const struct {
    std::vector<std::string> names;
    int sourcesMade;
  } cases[] = {
      {{"q-dated.jpg", "nas/a.jpg"}, 1},
      {{"q-dated.jpg", "local/b.heic"}, 0},
      {{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    auto record = std::make_shared<FakeDateSource::Record>();
    QuickFirstDateSource source(fakeQuick,
                                FakeDateSource::launcher(fullReaders(fakeQuickAnswers), record),
                                diskBlocksReadByThisThread, onShare);
    std::vector<FileToDate> files;
    for (const auto& name : c.names) files.push_back(fileNamed(name));
    source.expect(files);
    source.expect(files);
    EXPECT_EQ(record->sourcesMade(), c.sourcesMade);
    EXPECT_EQ(record->files(), std::vector<std::string>{}) << "expecting reads nothing";
  }
}

// Counts the calls in flight at once. Each call waits until `wanted` are in flight or the
// deadline has passed, as calls waiting on a slow disk would overlap.
class Overlap {
 public:
  Overlap(std::size_t wanted, std::chrono::milliseconds patience)
      : wanted_(wanted), deadline_(std::chrono::steady_clock::now() + patience) {}

  void call() {
    const std::size_t now = inFlight_.fetch_add(1) + 1;
    std::size_t most = most_.load();
    while (most < now && !most_.compare_exchange_weak(most, now)) {
    }
    while (most_.load() < wanted_ && std::chrono::steady_clock::now() < deadline_) {
      std::this_thread::yield();
    }
    inFlight_.fetch_sub(1);
  }
  std::size_t most() const { return most_.load(); }

 private:
  const std::size_t wanted_;
  const std::chrono::steady_clock::time_point deadline_;
  std::atomic<std::size_t> inFlight_ = 0;
  std::atomic<std::size_t> most_ = 0;
};

// While the reads of a batch go to the disk, and at first, a batch keeps many reads in flight;
// after a batch read from the cache, two. Each answer still lands at its own file, and the rest go
// to the full readers in their order.
TEST(QuickFirstDateSource, ManyReadsInFlightUnlessTheBatchBeforeWasCached) {
  std::atomic<std::uint64_t> diskReads = 0;
  std::unique_ptr<Overlap> overlap;
  // Files in the folder "disk" are read from the disk.
  auto quick = [&](const FileToDate& file) {
    if (file.relativePath.starts_with("disk/")) diskReads.fetch_add(8);
    overlap->call();
    return fakeQuick(file);
  };
  auto record = std::make_shared<FakeDateSource::Record>();
  QuickFirstDateSource source(quick,
                              FakeDateSource::launcher(fullReaders(fakeQuickAnswers), record),
                              [&] { return diskReads.load(); });
  std::vector<std::string> expectedFull;
  auto batch = [&](const std::string& folder, std::size_t count) {
    std::vector<FileToDate> files;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = folder + "/" +
                               (i % 3 == 0   ? "q-dated-"
                                : i % 3 == 1 ? "q-none-"
                                             : "full-") +
                               std::to_string(i) + ".jpg";
      files.push_back(fileNamed(name));
      if (i % 3 == 2) expectedFull.push_back(name);
    }
    const auto dates = source.read(files);
    EXPECT_EQ(dates.size(), count);
    for (std::size_t i = 0; i < std::min(count, dates.size()); ++i) {
      SCOPED_TRACE(files[i].relativePath);
      if (i % 3 == 1) {
        EXPECT_TRUE(dates[i].isNone());
      } else {
        ASSERT_TRUE(dates[i].hasDate());
        EXPECT_EQ(dates[i].date(),
                  parsers::CaptureTime::instant(i % 3 == 0 ? testing::utc(1999, 1, 1)
                                                           : testing::utc(2001, 2, 3)));
      }
    }
  };
  using std::chrono::milliseconds;
  // Nothing read yet: the disk is assumed, and many reads are in flight at once.
  overlap = std::make_unique<Overlap>(8, milliseconds(20000));
  batch("cached", 300);
  EXPECT_GE(overlap->most(), 8u);
  // After a batch the cache answered: two threads, which never make a third call wait for them.
  overlap = std::make_unique<Overlap>(3, milliseconds(300));
  batch("disk", 100);
  EXPECT_LE(overlap->most(), 2u);
  // After reads from the disk: many at once again.
  overlap = std::make_unique<Overlap>(8, milliseconds(20000));
  batch("cached", 300);
  EXPECT_GE(overlap->most(), 8u);
  overlap = std::make_unique<Overlap>(3, milliseconds(300));
  batch("cached", 100);
  EXPECT_LE(overlap->most(), 2u);
  EXPECT_EQ(record->files(), expectedFull);
}

// A sidecar the quick reader leaves (as it does on a network share) goes to the full readers
// with the media files, in its place.
TEST(QuickFirstDateSource, UnansweredSidecarsGoToTheFullReadersToo) {
  auto record = std::make_shared<FakeDateSource::Record>();
  QuickFirstDateSource source(
      [](const FileToDate&) { return parsers::DateAnswer<parsers::CaptureTime>::undetermined(); },
      FakeDateSource::launcher(fullReaders(fakeQuickAnswers), record));
  auto xmp = fileNamed("a.xmp");
  xmp.sidecar = parsers::SidecarFormat::xmp;
  auto json = fileNamed("a.jpg.json");
  json.sidecar = parsers::SidecarFormat::takeout;
  const auto dates = source.read({xmp, fileNamed("a.heic"), json});
  ASSERT_EQ(dates.size(), 3u);
  for (const auto& date : dates) {
    EXPECT_TRUE(date.hasDate());
  }
  EXPECT_EQ(record->files(), (std::vector<std::string>{"a.xmp", "a.heic", "a.jpg.json"}));
  ASSERT_EQ(record->batches().size(), 1u);
  EXPECT_EQ(record->batches()[0][0].sidecar, parsers::SidecarFormat::xmp);
  EXPECT_EQ(record->batches()[0][2].sidecar, parsers::SidecarFormat::takeout);
}

// With the real quick reader on camera files, behind the index as the tool uses it: photos it
// answers never reach the full readers, and a second walk makes no full readers at all.
TEST(QuickFirstDateSource, RealQuickReaderBehindTheIndex) {
  const fs::path samples = kel::testing::samplesDir();
  FolderFixture fixture;
  struct Sample {
    const char* source;
    const char* name;
    bool quick;
  };
  const std::vector<Sample> library = {
      {"Canon1DmkIII.jpg", "a/IMG_1.JPG", true}, {"IMG_5195.HEIC", "a/IMG_2.HEIC", true},
      {"photo.png", "a/IMG_3.PNG", false},       {"no-exif.jpg", "b/undated.jpg", true},
      {"small_video.mp4", "b/clip.mp4", true},   {"Sigma.jpg", "c/IMG_4.jpg", true},
  };
  for (const auto& sample : library) {
    fixture.makeFolder(fs::path(sample.name).parent_path().string());
    fs::copy_file(samples / sample.source, fixture.root() / sample.name);
  }
  auto quickAnswers = [&](const FileToDate& file) {
    for (const auto& sample : library) {
      if (file.relativePath == sample.name) return sample.quick;
    }
    ADD_FAILURE() << "unknown file " << file.relativePath;
    return false;
  };
  const auto cache = fixture.scratch() / "cache";
  auto walk = [&](const std::shared_ptr<FakeDateSource::Record>& record) {
    auto quickFirst = std::make_unique<QuickFirstDateSource>(
        quickCaptureDateOf, FakeDateSource::launcher(fullReaders(quickAnswers), record));
    auto source = std::make_unique<IndexedDateSource>(
        std::move(quickFirst), index::MetadataIndex::open(fixture.root(), cache));
    FetchCursor cursor(fixture.root(), {}, std::move(source), std::nullopt, 4);
    std::string text;
    while (auto asset = cursor.next()) {
      text += asset->localIdentifier() + "=" +
              std::to_string(asset->creationDate()->time_since_epoch().count()) + " ";
    }
    return text;
  };
  const auto first = std::make_shared<FakeDateSource::Record>();
  const auto second = std::make_shared<FakeDateSource::Record>();
  const auto listing = walk(first);
  EXPECT_EQ(first->files(), (std::vector<std::string>{"a/IMG_3.PNG"}));
  EXPECT_EQ(first->sourcesMade(), 1);
  EXPECT_EQ(walk(second), listing);
  EXPECT_TRUE(second->files().empty());
  EXPECT_EQ(second->sourcesMade(), 0)
      << "quick answers, with or without a date, come from the index";
}

}  // namespace
}  // namespace kel::folderlib::dates
