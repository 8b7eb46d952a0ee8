/*
 * Checks that IndexedDateSource passes to the reader it wraps only the files its index has no
 * answer for. Both tests list one fixture folder repeatedly, each time through a new source and a
 * newly opened MetadataIndex over the same cache folder, so anything remembered between two
 * listings has to come from that cache. The fake readers log each path they are asked for, and the
 * tests compare those logs.
 */
#include "folderlib/indexed_date_source.h"

#include <gtest/gtest.h>

#include "folderlib/asset_fetch.h"
#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;

// Gives every file a date derived from its name's length, and counts what it reads.
struct CountingReader : CaptureDateSource {
  // The log belongs to the test and must outlive the reader, which is destroyed with the cursor
  // before the log is checked.
  explicit CountingReader(std::vector<std::string>& read) : readLog(read) {}
  std::vector<CaptureAnswer> read(const std::vector<DatedFile>& files) override {
    std::vector<std::optional<photos::Instant>> dates;
    for (const auto& file : files) {
      readLog.push_back(file.relativePath);
      if (file.relativePath.find("undated") != std::string::npos) {
        dates.emplace_back();
      } else {
        // The date depends on the path alone: "a/IMG_1.JPG" has 11 characters and gets 2011-01-01,
        // whatever the file contains.
        dates.push_back(testing::utc(2000 + static_cast<int>(file.relativePath.size()), 1, 1));
      }
    }
    return settledAnswers(dates);
  }
  std::vector<std::string>& readLog;
};

TEST(IndexedDateSource, ReadsOnlyFilesTheIndexDoesNotKnowInThisVersion) {
  FolderFixture fixture;
  fixture.write("a/IMG_1.JPG");
  fixture.write("a/undated.jpg");
  fixture.write("b/clip.mov");
  const auto cache = fixture.scratch() / "cache";

  auto listOnce = [&](std::vector<std::string>& readLog) {
    auto source = std::make_unique<IndexedDateSource>(std::make_unique<CountingReader>(readLog),
                                                      MetadataIndex::open(fixture.root(), cache));
    FetchCursor cursor(fixture.root(), {}, std::move(source), std::nullopt, 2);
    std::string text;
    while (auto asset = cursor.next()) {
      const auto created = asset->creationDate()->time_since_epoch().count();
      text += asset->localIdentifier() + "=" + std::to_string(created) + " ";
    }
    return text;
  };

  std::vector<std::string> first, second, third;
  const std::string listing = listOnce(first);
  EXPECT_EQ(first, (std::vector<std::string>{"a/IMG_1.JPG", "a/undated.jpg", "b/clip.mov"}));
  EXPECT_EQ(listOnce(second), listing);
  EXPECT_TRUE(second.empty()) << "dates and their absence come from the index";

  // New content makes this a file version the index does not know, so it alone is read again. Its
  // path is the same, so the fake date and the listing stay equal.
  fixture.write("a/IMG_1.JPG", "edited");
  EXPECT_EQ(listOnce(third), listing);
  EXPECT_EQ(third, std::vector<std::string>{"a/IMG_1.JPG"});
}

// Answers every file but marks those named "slow" as not read this time.
struct UnsettledReader : CaptureDateSource {
  explicit UnsettledReader(std::vector<std::string>& read) : readLog(read) {}
  std::vector<CaptureAnswer> read(const std::vector<DatedFile>& files) override {
    std::vector<CaptureAnswer> answers;
    for (const auto& file : files) {
      readLog.push_back(file.relativePath);
      const bool slow = file.relativePath.find("slow") != std::string::npos;
      // A slow file gets no date and false as its second value, which keeps the missing date from
      // being stored as a final answer.
      answers.push_back({slow ? std::nullopt : std::optional(testing::utc(2001, 1, 1)), !slow});
    }
    return answers;
  }
  std::vector<std::string>& readLog;
};

TEST(IndexedDateSource, FilesNotReadThisTimeAreNotRemembered) {
  FolderFixture fixture;
  fixture.write("IMG_1.JPG");
  fixture.write("slow.HEIC");
  const auto cache = fixture.scratch() / "cache";
  auto listOnce = [&](std::vector<std::string>& readLog) {
    auto source = std::make_unique<IndexedDateSource>(std::make_unique<UnsettledReader>(readLog),
                                                      MetadataIndex::open(fixture.root(), cache));
    FetchCursor cursor(fixture.root(), {}, std::move(source), std::nullopt, 2);
    while (cursor.next()) {
    }
  };
  std::vector<std::string> first, second;
  listOnce(first);
  listOnce(second);
  EXPECT_EQ(first, (std::vector<std::string>{"IMG_1.JPG", "slow.HEIC"}));
  // The settled answer for IMG_1.JPG comes from the index, while slow.HEIC is asked for again.
  EXPECT_EQ(second, std::vector<std::string>{"slow.HEIC"});
}

}  // namespace
}  // namespace kel::folderlib
