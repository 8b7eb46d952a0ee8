// list --since and identifiers that are new because a folder arrived at its place: moved into the
// library, renamed, under a renamed folder, and a renamed file. Each is listed after the bound,
// with the index kept from the run before and without any index; with the index, nothing else is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"

namespace kel::testing {
namespace {

using Ids = std::set<std::string>;

struct Listing {
  ProcessResult result;
  std::vector<std::map<std::string, std::string>> records;
};

Listing list(const SampleLibrary& library, const std::vector<std::string>& arguments = {}) {
  Listing listing;
  std::vector<std::string> argv = {"list"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  listing.result = library.run(argv);
  for (const auto& line : linesOf(listing.result.out)) {
    const auto record = parseJsonObject(line);
    EXPECT_TRUE(record) << line;
    if (record) listing.records.push_back(*record);
  }
  return listing;
}

Ids idsOf(const Listing& listing) {
  Ids ids;
  for (const auto& record : listing.records) ids.insert(record.at("id"));
  return ids;
}

// A bound between what was done before and what comes after: the kernel stamps inode changes
// with a coarse clock, a few milliseconds behind the one a caller reads.
Millis boundBetweenChanges() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto bound =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return bound;
}

// Photos of a few folders, two levels deep, and a folder of many.
void addAlbums(SampleLibrary& library) {
  for (const std::string album : {"2022/trip", "2022/zoo", "2023/beach"}) {
    library.addSample("Apple.jpg", album + "/a.jpg");
    library.addSample("no-exif.jpg", album + "/b.jpg");
  }
  library.addSample("Sigma.jpg", "2022/trip/day2/c.jpg");
  library.addSample("Apple.jpg", "2022/top.jpg");
  for (int i = 0; i < 300; ++i) {
    library.addSample("no-exif.jpg", "camera/IMG_" + std::to_string(1000 + i) + ".jpg");
  }
}

// The records of the folders addAlbums made below `folder`, at their new place.
Ids idsBelow(const std::string& folder, const Ids& names) {
  Ids ids;
  for (const auto& name : names) ids.insert(folder + "/" + name + "/0");
  return ids;
}

struct Change {
  const char* name;
  std::function<void(SampleLibrary&)> make;
  Ids newIds;  // every identifier the change made
};

TEST(NewIdentifiersE2e, SinceListsEveryAssetWhoseIdentifierIsNewAndWithTheIndexNothingElse) {
  const std::vector<Change> changes = {
      {"a folder moved into the library",
       [](SampleLibrary& library) {
         std::filesystem::rename(library.scratch() / "Downloads/Trip 2018",
                                 library.root() / "Trip 2018");
       },
       idsBelow("Trip 2018", {"x", "y", "sub/z"})},
      {"a folder renamed",
       [](SampleLibrary& library) {
         std::filesystem::rename(library.root() / "2023/beach", library.root() / "2023/Beach Day");
       },
       idsBelow("2023/Beach Day", {"a", "b"})},
      {"a folder above renamed",
       [](SampleLibrary& library) {
         std::filesystem::rename(library.root() / "2022", library.root() / "2022 old");
       },
       idsBelow("2022 old", {"top", "trip/a", "trip/b", "trip/day2/c", "zoo/a", "zoo/b"})},
      {"a folder moved into another one",
       [](SampleLibrary& library) {
         std::filesystem::rename(library.root() / "2022/zoo", library.root() / "2023/zoo");
       },
       idsBelow("2023/zoo", {"a", "b"})},
      {"a folder renamed, then given a photo",
       [](SampleLibrary& library) {
         std::filesystem::rename(library.root() / "2022/trip", library.root() / "2022/Rome");
         library.addSample("Apple.jpg", "2022/Rome/new.jpg");
       },
       idsBelow("2022/Rome", {"a", "b", "day2/c", "new"})},
      {"a file renamed",
       [](SampleLibrary& library) {
         std::filesystem::rename(library.root() / "2023/beach/a.jpg",
                                 library.root() / "2023/beach/sunset.jpg");
       },
       {"2023/beach/sunset/0"}},
      {"one photo added to a folder of many",
       [](SampleLibrary& library) { library.addSample("Apple.jpg", "camera/IMG_9999.jpg"); },
       {"camera/IMG_9999/0"}},
  };
  for (const bool keepIndex : {true, false}) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(change.name) + (keepIndex ? ", index kept" : ", no index"));
      SampleLibrary library;
      addAlbums(library);
      for (const std::string name : {"x", "y", "sub/z"}) {
        const auto file = library.scratch() / "Downloads/Trip 2018" / (name + ".jpg");
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::copy_file(sampleFile("Apple.jpg"), file);
      }
      // The caller's last complete run, which leaves the index behind.
      ASSERT_EQ(list(library).result.exitStatus, 0);
      const Millis bound = boundBetweenChanges();
      change.make(library);
      if (!keepIndex) std::filesystem::remove_all(library.home() / ".cache");

      const auto listing = list(library, {"--since", formatTimestamp(bound)});
      EXPECT_EQ(listing.result.exitStatus, 0);
      EXPECT_EQ(listing.result.err, "");
      const Ids listed = idsOf(listing);
      if (keepIndex) {
        EXPECT_EQ(listed, change.newIds);
      } else {
        // Without the index a run may list more, never less.
        EXPECT_TRUE(
            std::includes(listed.begin(), listed.end(), change.newIds.begin(), change.newIds.end()))
            << listed.size() << " listed";
      }
      // Each says why it is there: it changed after the bound.
      for (const auto& record : listing.records) {
        const auto modified = parseTimestamp(record.at("modified"));
        ASSERT_TRUE(modified) << record.at("modified");
        EXPECT_GT(*modified, bound) << record.at("id");
      }
      // The run after that one, with the bound taken before it, lists nothing: the index keeps
      // what it learnt.
      const Millis next = boundBetweenChanges();
      ASSERT_EQ(list(library).result.exitStatus, 0);
      EXPECT_EQ(idsOf(list(library, {"--since", formatTimestamp(next)})), Ids{});
    }
  }
}

// A folder that leaves its place and comes back, or whose place another folder takes, while no
// run sees it there: what it holds then is listed as new.
TEST(NewIdentifiersE2e, AFolderBackAtItsPlaceAfterACompleteRunCountsAsNew) {
  SampleLibrary library;
  addAlbums(library);
  ASSERT_EQ(list(library).result.exitStatus, 0);
  std::filesystem::rename(library.root() / "2023/beach", library.scratch() / "beach");
  const Millis bound = boundBetweenChanges();
  ASSERT_EQ(list(library).result.exitStatus, 0);  // the run the bound was taken for
  std::filesystem::rename(library.scratch() / "beach", library.root() / "2023/beach");
  EXPECT_EQ(idsOf(list(library, {"--since", formatTimestamp(bound)})),
            idsBelow("2023/beach", {"a", "b"}));

  // A new folder in place of a deleted one, holding files it was given before the bound.
  const auto replacement = library.scratch() / "zoo";
  std::filesystem::create_directories(replacement);
  std::filesystem::copy_file(sampleFile("Apple.jpg"), replacement / "lion.jpg");
  ASSERT_EQ(list(library).result.exitStatus, 0);
  const Millis later = boundBetweenChanges();
  std::filesystem::remove_all(library.root() / "2022/zoo");
  std::filesystem::rename(replacement, library.root() / "2022/zoo");
  EXPECT_EQ(idsOf(list(library, {"--since", formatTimestamp(later)})), Ids{"2022/zoo/lion/0"});
}

}  // namespace
}  // namespace kel::testing
