#include "folderlib/dates/indexed_date_source.h"

#include <gtest/gtest.h>

#include "folderlib/asset_fetch.h"
#include "folderlib/test_support/fake_date_source.h"
#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib::dates {
namespace {

using testing::FolderFixture;

using testing::FakeDateSource;

// Gives every file a date derived from its path's length, none to files named "undated".
parsers::DateAnswer<parsers::CaptureTime> datedByPathLength(const FileToDate& file) {
  if (file.relativePath.find("undated") != std::string::npos) {
    return parsers::DateAnswer<parsers::CaptureTime>::none();
  }
  return parsers::DateAnswer<parsers::CaptureTime>::found(parsers::CaptureTime::instant(
      testing::utc(2000 + static_cast<int>(file.relativePath.size()), 1, 1)));
}

struct IndexedListing {
  std::string text;                // each asset's id and creation date
  std::vector<std::string> reads;  // the files the date source was asked to read
};

// Lists the fixture's library once through the index kept in `cache`, with dates by `rule`.
IndexedListing listThroughIndex(const FolderFixture& fixture, const std::filesystem::path& cache,
                                FakeDateSource::Rule rule, std::size_t window = 64) {
  auto record = std::make_shared<FakeDateSource::Record>();
  auto source =
      std::make_unique<IndexedDateSource>(std::make_unique<FakeDateSource>(std::move(rule), record),
                                          index::MetadataIndex::open(fixture.root(), cache));
  FetchCursor cursor(fixture.root(), {}, std::move(source), std::nullopt, window);
  IndexedListing listing;
  while (auto asset = cursor.next()) {
    const auto created = asset->creationDate()->time_since_epoch().count();
    listing.text += asset->localIdentifier() + "=" + std::to_string(created) + " ";
  }
  listing.reads = record->files();
  return listing;
}

TEST(IndexedDateSource, ReadsOnlyFilesTheIndexDoesNotKnowInThisVersion) {
  FolderFixture fixture;
  fixture.write("a/IMG_1.JPG");
  fixture.write("a/undated.jpg");
  fixture.write("b/clip.mov");
  const auto cache = fixture.scratch() / "cache";

  auto listOnce = [&](std::vector<std::string>& readLog) {
    auto listing = listThroughIndex(fixture, cache, datedByPathLength, 2);
    readLog = listing.reads;
    return listing.text;
  };

  std::vector<std::string> first, second, third;
  const std::string listing = listOnce(first);
  EXPECT_EQ(first, (std::vector<std::string>{"a/IMG_1.JPG", "a/undated.jpg", "b/clip.mov"}));
  EXPECT_EQ(listOnce(second), listing);
  EXPECT_TRUE(second.empty()) << "dates and their absence come from the index";

  fixture.write("a/IMG_1.JPG", "edited");
  EXPECT_EQ(listOnce(third), listing);
  EXPECT_EQ(third, std::vector<std::string>{"a/IMG_1.JPG"});
}

// A date source that notes the files it is told to expect.
class ExpectingSource : public FakeDateSource {
 public:
  ExpectingSource(Rule rule, std::vector<std::string>& expected)
      : FakeDateSource(std::move(rule), std::make_shared<Record>()), expected_(expected) {}
  void expect(const std::vector<FileToDate>& files) override {
    for (const auto& file : files) expected_.push_back(file.relativePath);
  }

 private:
  std::vector<std::string>& expected_;
};

// The readers behind the index hear only of the files the index cannot answer: a run the index
// answers whole prepares no reader (the reader program, for files on a share).
TEST(IndexedDateSource, ReadersExpectOnlyFilesTheIndexCannotAnswer) {
  FolderFixture fixture;
  fixture.write("a/IMG_1.JPG");
  fixture.write("b/clip.mov");
  const auto cache = fixture.scratch() / "cache";
  auto listExpecting = [&] {
    std::vector<std::string> expected;
    auto source = std::make_unique<IndexedDateSource>(
        std::make_unique<ExpectingSource>(datedByPathLength, expected),
        index::MetadataIndex::open(fixture.root(), cache));
    FetchCursor cursor(fixture.root(), {}, std::move(source), std::nullopt);
    while (cursor.next()) {
    }
    return expected;
  };
  EXPECT_EQ(listExpecting(), (std::vector<std::string>{"a/IMG_1.JPG", "b/clip.mov"}));
  EXPECT_EQ(listExpecting(), std::vector<std::string>{});
  fixture.write("a/IMG_1.JPG", "edited");
  EXPECT_EQ(listExpecting(), std::vector<std::string>{"a/IMG_1.JPG"});
}

// Dates every file but those named "slow", which are not read this time, and those named "hung",
// whose read timed out.
parsers::DateAnswer<parsers::CaptureTime> slowFilesUnread(const FileToDate& file) {
  if (file.relativePath.find("slow") != std::string::npos) {
    return parsers::DateAnswer<parsers::CaptureTime>::unknown(parsers::UnknownDate::skipped);
  }
  if (file.relativePath.find("hung") != std::string::npos) {
    return parsers::DateAnswer<parsers::CaptureTime>::unknown(parsers::UnknownDate::timedOut);
  }
  return parsers::DateAnswer<parsers::CaptureTime>::found(
      parsers::CaptureTime::instant(testing::utc(2001, 1, 1)));
}

// A file that could not be read is read again on the next run; one that timed out on two runs
// waits until it changes.
TEST(IndexedDateSource, FilesNotReadThisTimeAreNotRememberedUnlessTheyTimedOutTwice) {
  FolderFixture fixture;
  fixture.write("IMG_1.JPG");
  fixture.write("hung.MOV");
  fixture.write("slow.HEIC");
  const auto cache = fixture.scratch() / "cache";
  auto listOnce = [&](std::vector<std::string>& readLog) {
    readLog = listThroughIndex(fixture, cache, slowFilesUnread, 2).reads;
  };

  std::vector<std::string> first, second, third, fourth;
  listOnce(first);
  listOnce(second);
  listOnce(third);
  EXPECT_EQ(first, (std::vector<std::string>{"IMG_1.JPG", "hung.MOV", "slow.HEIC"}));
  EXPECT_EQ(second, (std::vector<std::string>{"hung.MOV", "slow.HEIC"}));
  EXPECT_EQ(third, std::vector<std::string>{"slow.HEIC"});
  fixture.write("hung.MOV", "changed");
  listOnce(fourth);
  EXPECT_EQ(fourth, (std::vector<std::string>{"hung.MOV", "slow.HEIC"}));
}

// HEIC photos without a date beside a dated JPEG or movie, in several folders read in one window:
// the later files are read in a second round, after the walk has moved on to other folders, and
// the index still keeps them, so later runs read nothing.
TEST(IndexedDateSource, LaterFilesOfAnAssetAreRememberedAcrossFolders) {
  FolderFixture fixture;
  for (const char* name : {"a/IMG_5.HEIC", "a/IMG_5.JPG", "b/live.HEIC", "b/live.MOV", "c/x.jpg"}) {
    fixture.write(name);
  }
  const auto cache = fixture.scratch() / "cache";
  auto heicUndated = [](const FileToDate& file) {
    return file.relativePath.ends_with(".HEIC") ? parsers::DateAnswer<parsers::CaptureTime>::none()
                                                : datedByPathLength(file);
  };
  auto listOnce = [&](std::vector<std::string>& readLog) {
    auto listing = listThroughIndex(fixture, cache, heicUndated);
    readLog = listing.reads;
    return listing.text;
  };

  std::vector<std::string> first, second, third;
  const std::string listing = listOnce(first);
  EXPECT_EQ(first, (std::vector<std::string>{"a/IMG_5.HEIC", "b/live.HEIC", "c/x.jpg",
                                             "a/IMG_5.JPG", "b/live.MOV"}));
  EXPECT_EQ(listOnce(second), listing);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(listOnce(third), listing);
  EXPECT_TRUE(third.empty()) << "the second run's walk kept every entry";
  // The JPEG's and the movie's dates, not the files' times.
  EXPECT_NE(listing.find("a/IMG_5=" +
                         std::to_string(testing::utc(2011, 1, 1).time_since_epoch().count())),
            std::string::npos)
      << listing;
}

}  // namespace
}  // namespace kel::folderlib::dates
