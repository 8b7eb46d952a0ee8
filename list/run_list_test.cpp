/*
 * Runs the list command against a fake photo library and captured output, then compares the
 * written lines, the points at which output was flushed and the calls the library counted. The
 * fixture supplies one library and one output per test; loops that need counters starting afresh
 * build their own pair. Helpers pull single values out of record lines, so a test can check one
 * member without spelling out the whole record.
 */
#include "list/run_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/fakes/captured_output.h"
#include "tests/fakes/fake_photo_library.h"

namespace kel::list {
namespace {

using namespace std::chrono;
using photos::Instant;

const Instant kNoon{seconds{1709294400}};  // 2024-03-01T12:00:00Z

// The text value of a member, read from a line whose values hold no escapes.
std::optional<std::string> member(const std::string& line, const std::string& key) {
  // The opening quote is part of the search text, so a key matches as a whole name and not as the
  // tail of a longer one.
  const std::string opening = "\"" + key + "\":";
  const auto at = line.find(opening);
  if (at == std::string::npos) return std::nullopt;
  auto begin = at + opening.size();
  if (line[begin] == '"') {
    ++begin;
    return line.substr(begin, line.find('"', begin) - begin);
  }
  // A bare value such as a number ends at the next comma or closing brace, so a final "size":2048}
  // yields 2048.
  return line.substr(begin, line.find_first_of(",}", begin) - begin);
}

class RunListTest : public ::testing::Test {
 protected:
  int run(std::optional<Instant> since = std::nullopt) { return runList(library, out, since); }

  std::vector<std::string> ids() const {
    std::vector<std::string> result;
    // A line without an id becomes "?", which shows up as a mismatch in the comparison instead of
    // dereferencing an empty optional.
    for (const auto& line : out.stdoutLines()) result.push_back(member(line, "id").value_or("?"));
    return result;
  }

  testing::FakePhotoLibrary library;
  testing::CapturedOutput out;
};

TEST_F(RunListTest, RefusedAccessEndsWithStatus3BeforeAnythingIsFetched) {
  // The gate admits 3 and 4 alone, so the list holds the lower statuses plus 7 and -1, which have
  // no name of their own and must be refused too.
  for (photos::AuthorizationStatus status : {0, 1, 2, 7, -1}) {
    // A new library and output for each status keep the counts below from adding up across the
    // loop.
    testing::FakePhotoLibrary refusing;
    refusing.status = status;
    refusing.addAsset("A");
    testing::CapturedOutput captured;
    EXPECT_EQ(runList(refusing, captured, kNoon), 3);
    ASSERT_EQ(captured.stderrLines().size(), 1u);
    EXPECT_TRUE(captured.stderrLines()[0].starts_with("Photos library access not authorized"));
    EXPECT_TRUE(captured.stdoutLines().empty());
    EXPECT_TRUE(captured.flushPoints().empty());
    EXPECT_EQ(refusing.fetches, 0);
    // The command reads the status but must not trigger a permission request, even when it is
    // refused.
    EXPECT_EQ(refusing.authorizationRequests, 0);
  }
}

TEST_F(RunListTest, LimitedAccessLists) {
  // 4 is the limited status, which the gate treats like full authorization.
  library.status = 4;
  library.addAsset("A");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ids(), std::vector<std::string>{"A/0"});
  EXPECT_TRUE(out.stderrLines().empty());
  EXPECT_EQ(library.authorizationRequests, 0);
}

TEST_F(RunListTest, FetchesPhotosAndVideosWithoutHiddenOrBurstAssets) {
  for (const auto& since : {std::optional<Instant>{}, std::optional<Instant>{kNoon}}) {
    EXPECT_EQ(run(since), 0);
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(library.lastFetchOptions);
    const auto& options = *library.lastFetchOptions;
    EXPECT_FALSE(options.includeHiddenAssets);
    EXPECT_FALSE(options.includeAllBurstAssets);
    ASSERT_TRUE(options.predicate);
    EXPECT_EQ(options.predicate->mediaTypes,
              (std::vector<std::int64_t>{photos::kMediaTypeImage, photos::kMediaTypeVideo}));
    // Without a since value the predicate still exists for the media types, and its date bound is
    // empty.
    EXPECT_EQ(options.predicate->changedAfter, since);
  }
  EXPECT_EQ(library.fetches, 2);
}

TEST_F(RunListTest, EmptyLibraryWritesNothingAndFlushesOnce) {
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(out.stdoutLines().empty());
  // A flush point is the number of lines written when the flush happened, so a single 0 means one
  // flush with no output before it.
  EXPECT_EQ(out.flushPoints(), std::vector<std::size_t>{0});
  EXPECT_TRUE(out.stderrLines().empty());
}

TEST_F(RunListTest, WritesOneRecordPerOriginalResourceSharingTheAssetsDates) {
  // The adjustment data sits between the two originals, so the paired video must come out as index
  // 1 although it is third in the asset's list.
  auto asset =
      library.addAsset("A/B/C", {photos::kResourceTypePhoto, photos::kResourceTypeAdjustmentData,
                                 photos::kResourceTypePairedVideo});
  asset->created = kNoon + milliseconds{250};
  // The fraction .999999 has to print as .999; rounding to the nearest millisecond would move the
  // text on to the next second.
  asset->modified = kNoon + days{1} + microseconds{999999};
  asset->resourceList[0]->filename = "IMG_0001.HEIC";
  asset->resourceList[0]->size = 2048;
  // An empty name and an unknown size on the same resource: the second record must show the
  // fallback name and have no size member at all.
  asset->resourceList[2]->filename = "";
  asset->resourceList[2]->size = std::nullopt;

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(out.stdoutLines(),
            (std::vector<std::string>{
                R"({"id":"A/B/C/0","assetId":"A/B/C","type":"photo","filename":"IMG_0001.HEIC",)"
                R"("created":"2024-03-01T12:00:00.250Z","modified":"2024-03-02T12:00:00.999Z",)"
                R"("size":2048})",
                R"({"id":"A/B/C/1","assetId":"A/B/C","type":"pairedVideo","filename":"video.mov",)"
                R"("created":"2024-03-01T12:00:00.250Z","modified":"2024-03-02T12:00:00.999Z"})"}));
  EXPECT_EQ(out.flushPoints(), std::vector<std::size_t>{2});
  EXPECT_TRUE(out.stderrLines().empty());
}

TEST_F(RunListTest, ResourceIndexCountsOnlySelectedResourcesInPlatformOrder) {
  // The order is the asset's own, not sorted by type: the paired video (9) comes first and takes
  // index 0, ahead of the photo (1).
  library.addAsset("P9-1", {9, 1});
  // Neither 7 nor 5 is an original, so this asset writes nothing, just like the one without any
  // resources.
  library.addAsset("none", {7, 5});
  library.addAsset("empty", {});
  // Types 7 and 5 are passed over, so the resource at position 3 is listed as P1-7-5-9/1.
  library.addAsset("P1-7-5-9", {1, 7, 5, 9});
  // Two resources of the same type are both kept and told apart by index alone.
  library.addAsset("V2-2", {2, 2});
  EXPECT_EQ(run(), 0);

  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& line : out.stdoutLines()) {
    listed.emplace_back(*member(line, "id"), *member(line, "type"));
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"P9-1/0", "pairedVideo"},
                                                                      {"P9-1/1", "photo"},
                                                                      {"P1-7-5-9/0", "photo"},
                                                                      {"P1-7-5-9/1", "pairedVideo"},
                                                                      {"V2-2/0", "video"},
                                                                      {"V2-2/1", "video"}}));
  // The file names show which platform resource each entry is.
  EXPECT_EQ(member(out.stdoutLines()[3], "filename"), "IMG_3.MOV");
}

TEST_F(RunListTest, SizeOnlyWhenPositive) {
  // The values surround the cut between 0 and 1 and reach both ends of the 64-bit range; the
  // largest must keep all 19 digits.
  const std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt}, {0, std::nullopt}, {-1, std::nullopt},
      {INT64_MIN, std::nullopt},    {1, "1"},          {INT64_MAX, "9223372036854775807"}};
  for (const auto& [size, expected] : cases) {
    // The number of assets so far makes each identifier unique, and the lines come out in the
    // order of the cases.
    library.addAsset("S" + std::to_string(library.assets.size()))->resourceList[0]->size = size;
  }
  EXPECT_EQ(run(), 0);
  const auto lines = out.stdoutLines();
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // For a size that must be left out, both sides are empty optionals, so the check also proves
    // the member is absent.
    EXPECT_EQ(member(lines[i], "size"), cases[i].second) << lines[i];
  }
}

TEST_F(RunListTest, MissingDatesAreFilledFromTheOtherOrTheEpoch) {
  const Instant later = kNoon + hours{1};
  struct Case {
    std::optional<Instant> created, modified;
    const char* createdText;
    const char* modifiedText;
  };
  // The last case lies one microsecond before the epoch. It must be rounded down into 1969 and not
  // be mistaken for a missing date.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000Z"},
      {kNoon, std::nullopt, "2024-03-01T12:00:00.000Z", "2024-03-01T12:00:00.000Z"},
      {std::nullopt, later, "2024-03-01T13:00:00.000Z", "2024-03-01T13:00:00.000Z"},
      {kNoon, later, "2024-03-01T12:00:00.000Z", "2024-03-01T13:00:00.000Z"},
      {Instant{} - microseconds{1}, std::nullopt, "1969-12-31T23:59:59.999Z",
       "1969-12-31T23:59:59.999Z"}};
  for (const auto& c : cases) {
    // Two resources per asset show that every record of an asset carries the same dates.
    auto asset = library.addAsset("D" + std::to_string(library.assets.size()), {1, 2});
    asset->created = c.created;
    asset->modified = c.modified;
  }
  EXPECT_EQ(run(), 0);
  const auto lines = out.stdoutLines();
  ASSERT_EQ(lines.size(), 2 * cases.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(member(lines[i], "created"), cases[i / 2].createdText) << lines[i];
    EXPECT_EQ(member(lines[i], "modified"), cases[i / 2].modifiedText) << lines[i];
  }
}

TEST_F(RunListTest, EmptyFilenameFallsBackByKindOthersArePrintedUnchanged) {
  // The first three resources cover the fallback for each kind; the last two are photos whose
  // slashes and leading dot must survive as they are.
  auto asset = library.addAsset("F", {1, 2, 9, 1, 1});
  const std::vector<std::pair<std::string, std::string>> names = {{"", "photo.jpg"},
                                                                  {"", "video.mov"},
                                                                  {"", "video.mov"},
                                                                  {"a/b/IMG.JPG", "a/b/IMG.JPG"},
                                                                  {".hidden", ".hidden"}};
  for (std::size_t i = 0; i < names.size(); ++i) asset->resourceList[i]->filename = names[i].first;
  EXPECT_EQ(run(), 0);
  const auto lines = out.stdoutLines();
  ASSERT_EQ(lines.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(member(lines[i], "filename"), names[i].second) << lines[i];
  }
}

// Adds assets holding count original resources in all, with a varying number per asset and
// assets without originals in between, so the flush period has to run across assets.
void addResources(testing::FakePhotoLibrary& library, std::size_t count) {
  std::size_t added = 0;
  for (std::size_t n = 0; added < count; ++n) {
    // Assets get 0, 1, 2, 3, 0, ... resources, six per round of four, and the last is cut to fit.
    // For a count of 65, ten rounds give 60, the next three assets bring 63, and the fourth takes
    // 2 instead of 3.
    const std::size_t perAsset = std::min<std::size_t>(n % 4, count - added);
    library.addAsset("asset-" + std::to_string(n), std::vector<std::int64_t>(perAsset, 1));
    added += perAsset;
  }
}

TEST_F(RunListTest, FlushesAfterEvery64thRecordAndAtTheEnd) {
  // At 64 and 128 the final flush follows a periodic one with no lines in between, so the same
  // point appears twice.
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cases = {
      {1, {1}},
      {63, {63}},
      {64, {64, 64}},
      {65, {64, 65}},
      {128, {64, 128, 128}},
      {130, {64, 128, 130}}};
  for (const auto& [count, flushes] : cases) {
    testing::FakePhotoLibrary counted;
    addResources(counted, count);
    testing::CapturedOutput captured;
    EXPECT_EQ(runList(counted, captured, std::nullopt), 0);
    const auto lines = captured.stdoutLines();
    EXPECT_EQ(lines.size(), count);
    // A set drops duplicates, so an equal size means no record was written twice.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), count);
    EXPECT_EQ(captured.flushPoints(), flushes) << count << " records";
  }
}

TEST_F(RunListTest, RecordThatCannotBeEncodedIsSkippedAndNotCounted) {
  addResources(library, 65);
  // The 11th record gets a file name that is not UTF-8.
  std::size_t seen = 0;
  // Built from the resource position, which equals the listed index here because addResources
  // creates nothing but photos.
  std::string skippedId;
  for (auto& asset : library.assets) {
    for (std::size_t j = 0; j < asset->resourceList.size(); ++j, ++seen) {
      if (seen == 10) {
        // The byte 0xff cannot occur in UTF-8. The escape ends at the dot, which is not a
        // hexadecimal digit.
        asset->resourceList[j]->filename = "bad\xff.jpg";
        skippedId = asset->identifier + "/" + std::to_string(j);
      }
    }
  }
  EXPECT_EQ(run(), 0);
  const auto listed = ids();
  EXPECT_EQ(listed.size(), 64u);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), skippedId), 0);
  // 65 resources less one leave 64 records, so the periodic and final flushes coincide. Had the
  // dropped record been counted, the first flush would have come at 63 lines.
  EXPECT_EQ(out.flushPoints(), (std::vector<std::size_t>{64, 64}));
  EXPECT_TRUE(out.stderrLines().empty());
}

TEST_F(RunListTest, SinceListsOnlyAssetsChangedStrictlyLater) {
  const auto add = [this](std::string id, std::optional<Instant> created,
                          std::optional<Instant> modified) {
    auto asset = library.addAsset(std::move(id));
    asset->created = created;
    asset->modified = modified;
  };
  // The bound itself is excluded, so an asset dated exactly at since is not listed.
  add("equal", kNoon, kNoon);
  // One microsecond is enough, although the printed text of both instants would be the same: the
  // comparison works on the instants.
  add("createdLater", kNoon + microseconds{1}, std::nullopt);
  // One later date suffices, even if the asset was created long before the bound.
  add("modifiedLater", kNoon - days{300}, kNoon + milliseconds{1});
  add("earlier", kNoon - seconds{1}, std::nullopt);
  // An asset without dates is left out once since is given, though a run without since would list
  // it with the epoch.
  add("noDates", std::nullopt, std::nullopt);
  add("onlyModifiedLater", std::nullopt, kNoon + days{1});

  EXPECT_EQ(run(kNoon), 0);
  EXPECT_EQ(ids(),
            (std::vector<std::string>{"createdLater/0", "modifiedLater/0", "onlyModifiedLater/0"}));
}

TEST_F(RunListTest, AppliesNoFilterOfItsOwn) {
  // The fake now hands over every asset whatever the predicate says. Both the old asset and the
  // one of another media type must still be listed, which shows that filtering is left entirely to
  // the library.
  library.applyPredicate = false;
  auto old = library.addAsset("old");
  old->created = kNoon - days{1};
  library.addAsset("audio")->mediaType = 3;
  EXPECT_EQ(run(kNoon), 0);
  EXPECT_EQ(ids(), (std::vector<std::string>{"old/0", "audio/0"}));
}

}  // namespace
}  // namespace kel::list
