/*
 * Drives FetchCursor over real files in a fixture folder while the capture dates come from
 * in-memory sources, so that a test sets the dates and the file system supplies the change times.
 * A table maps file names to dates, and a shared record keeps the batches the cursor asked for,
 * which lets a test check both the date chosen and how few files were read to find it. Further
 * tests cover resource order, folder arrivals, windows and the predicate's strict comparison. The
 * cursor owns its date source, so whatever a test inspects afterwards is held through a shared
 * pointer.
 */
#include "folderlib/asset_fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "folderlib/dates/asset_dates.h"
#include "folderlib/test_support/fake_date_source.h"
#include "folderlib/test_support/folder_fixture.h"
#include "tests/support/zone_guard.h"

namespace kel::folderlib {
namespace {

using kel::testing::ZoneGuard;
using testing::FolderFixture;
using testing::utc;

using testing::FakeDateSource;

// Dates by file name, as FakeDateSource gives them, for files the walk describes in full.
struct TableDates {
  // A file left out of the table has no date, which is how the tests reach the fallbacks: further
  // files of the asset, sidecars, names and file times.
  std::map<std::string, photos::Instant> dates;
  // Shared with the source that reader() hands out, so that the batches stay readable whether or
  // not the cursor owning that source still exists.
  std::shared_ptr<FakeDateSource::Record> record = std::make_shared<FakeDateSource::Record>();

  std::unique_ptr<dates::FileDateSource> reader() {
    auto byName = testing::datesByName(dates);
    return std::make_unique<FakeDateSource>(
        [byName](const dates::FileToDate& file) {
          // Checked for each file whose date is asked for: the full path must end in the relative
          // one, and an inode above 0 shows that the walk passed on a filled-in file status.
          EXPECT_TRUE(file.path.ends_with("/" + file.relativePath)) << file.path;
          EXPECT_GT(file.info.inode, 0u);
          return byName(file);
        },
        record);
  }

  // "relative/path:" + photo, video or sidecar for each file, one list per read call.
  std::vector<std::vector<std::string>> batches() const {
    std::vector<std::vector<std::string>> described;
    for (const auto& batch : record->batches()) {
      auto& files = described.emplace_back();
      for (const auto& file : batch) {
        // The sidecar format is tested before the kind, so a file that has a format is labelled
        // sidecar whatever its kind says.
        files.push_back(file.relativePath + (file.sidecar != parsers::SidecarFormat::none
                                                 ? ":sidecar"
                                             : file.kind == parsers::MediaKind::photo ? ":photo"
                                                                                      : ":video"));
      }
    }
    return described;
  }
};

// Calls next() until it returns null, which happens only once the walk is done and no asset is
// waiting.
std::vector<photos::AssetRef> fetchAll(FetchCursor& cursor) {
  std::vector<photos::AssetRef> assets;
  while (auto asset = cursor.next()) assets.push_back(asset);
  return assets;
}

// The status change time cannot be set to a chosen value as the modification time can, so expected
// modification dates are read back from the file itself.
photos::Instant changeTimeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return dates::instantRoundedUp(info.st_ctim);
}

TEST(AssetFetch, DatesComeFromMetadataElseFileTimes) {
  FolderFixture fixture;
  fixture.write("live.HEIC");
  fixture.write("live.MOV");
  fixture.write("raw.CR2");
  fixture.write("raw.JPG");
  fixture.write("undated.jpg");
  fixture.write("undated.png");
  fixture.write("clip.mp4");
  // Setting a modification time also moves the file's change time to the present, so undated.xmp
  // has to be written after these two calls to be the newest.
  fixture.setModified("undated.jpg", utc(2020, 5, 1, 12));
  fixture.setModified("undated.png", utc(2019, 1, 2, 3, 4, 5));
  fixture.write("undated.xmp");  // written last: its change time is the asset's

  TableDates table;
  // The 2011 date of raw.JPG must not show up anywhere: raw.CR2 comes first and already has a
  // date, so raw.JPG is not even read.
  table.dates = {{"live.HEIC", utc(2023, 7, 1)},
                 {"raw.CR2", utc(2010, 1, 1)},
                 {"raw.JPG", utc(2011, 1, 1)},
                 {"clip.mp4", utc(2022, 2, 2)}};
  FetchCursor cursor(fixture.root(), {}, table.reader(), std::nullopt);
  const auto assets = fetchAll(cursor);
  ASSERT_EQ(assets.size(), 4u);
  // The second files are read only where the first has no date.
  EXPECT_EQ(table.batches(),
            (std::vector<std::vector<std::string>>{
                {"clip.mp4:video", "live.HEIC:photo", "raw.CR2:photo", "undated.jpg:photo"},
                {"undated.png:photo"},
                {"undated.xmp:sidecar"}}));

  // Listed in the walk's order, since assets[i] is compared with expected[i]. newestFile is the
  // file of the asset that was written last, whose change time becomes the modification date.
  const struct {
    const char* id;
    photos::Instant created;
    const char* newestFile;
  } expected[] = {{"clip", utc(2022, 2, 2), "clip.mp4"},
                  {"live", utc(2023, 7, 1), "live.MOV"},
                  {"raw", utc(2010, 1, 1), "raw.JPG"},
                  {"undated", utc(2019, 1, 2, 3, 4, 5), "undated.xmp"}};
  for (std::size_t i = 0; i < assets.size(); ++i) {
    EXPECT_EQ(assets[i]->localIdentifier(), expected[i].id);
    EXPECT_EQ(assets[i]->creationDate(), expected[i].created) << expected[i].id;
    EXPECT_EQ(assets[i]->modificationDate(), changeTimeOf(fixture.root() / expected[i].newestFile))
        << expected[i].id;
  }
}

TEST(AssetFetch, AssetsWithoutAMediaDateTakeTheirSidecarsThenTheirNames) {
  // The time in a name such as IMG_20200101_120000 carries no zone and is taken as local, so the
  // zone is fixed to make it noon UTC.
  const ZoneGuard zone("UTC");
  FolderFixture fixture;
  for (const char* name :
       {"a.jpg", "a.xmp", "b.jpg", "b.xmp", "b.jpg.json", "c.jpg", "c.xmp", "c.aae",
        "c.jpg.supplemental-metadata.json", "IMG_20200101_120000.jpg", "IMG_20200101_120000.xmp",
        "d.jpg", "d.jpg.json", "VID_20190101_000000.mp4"}) {
    fixture.write(name);
  }
  // The sidecar of d.jpg is read but has no date, and its name holds none either, so this file
  // time is what remains.
  fixture.setModified("d.jpg", utc(2001, 2, 3));
  TableDates table;
  // Each asset stops at another source: a at its photo, so a.xmp is never read; b at its XMP, so
  // the 2013 date of b.jpg.json is never read; c only at its Takeout file, because c.xmp is asked
  // first and has no date.
  table.dates = {{"a.jpg", utc(2010, 1, 1)},
                 {"a.xmp", utc(2011, 1, 1)},
                 {"b.xmp", utc(2012, 1, 1)},
                 {"b.jpg.json", utc(2013, 1, 1)},
                 {"c.jpg.supplemental-metadata.json", utc(2014, 1, 1)},
                 {"VID_20190101_000000.mp4", utc(2015, 1, 1)}};
  FetchCursor cursor(fixture.root(), {}, table.reader(), std::nullopt);
  const auto assets = fetchAll(cursor);
  // Only the sidecars of assets without a media date are read, one more file of each such asset
  // per round: XMP before Takeout.
  EXPECT_EQ(table.batches(), (std::vector<std::vector<std::string>>{
                                 {"IMG_20200101_120000.jpg:photo", "VID_20190101_000000.mp4:video",
                                  "a.jpg:photo", "b.jpg:photo", "c.jpg:photo", "d.jpg:photo"},
                                 {"IMG_20200101_120000.xmp:sidecar", "b.xmp:sidecar",
                                  "c.xmp:sidecar", "d.jpg.json:sidecar"},
                                 {"c.jpg.supplemental-metadata.json:sidecar"}}));
  const std::map<std::string, photos::Instant> expected = {
      {"IMG_20200101_120000", utc(2020, 1, 1, 12)},
      {"VID_20190101_000000", utc(2015, 1, 1)},  // the file's own date comes before its name's
      {"a", utc(2010, 1, 1)},
      {"b", utc(2012, 1, 1)},
      {"c", utc(2014, 1, 1)},
      {"d", utc(2001, 2, 3)}};
  std::map<std::string, photos::Instant> created;
  for (const auto& asset : assets) created[asset->localIdentifier()] = *asset->creationDate();
  EXPECT_EQ(created, expected);
}

TEST(AssetFetch, ResourcesInOrderWithTypesNamesAndSizes) {
  FolderFixture fixture;
  // Photos written in name order, so that the order they joined the asset is that one too.
  fixture.write("sub/IMG_1.MOV", "movie");
  fixture.write("sub/IMG_1.CR2", "raw");
  fixture.write("sub/IMG_1.HEIC", "heic!");
  fixture.write("sub/IMG_1.xmp", "<x/>");
  fixture.write("sub/clip.mp4", "");
  TableDates table;
  FetchCursor cursor(fixture.root(), {}, table.reader(), std::nullopt);
  const auto assets = fetchAll(cursor);
  ASSERT_EQ(assets.size(), 2u);

  // Writes type, name and size of each resource. An absent size appears as -1, which keeps it
  // apart from the 0 of an empty file.
  auto describe = [](const photos::AssetRef& asset) {
    std::string text;
    for (const auto& resource : asset->resources()) {
      text += std::to_string(resource->type()) + " " + resource->originalFilename() + " " +
              std::to_string(resource->fileSize().value_or(-1)) + "; ";
    }
    return text;
  };
  EXPECT_EQ(assets[0]->localIdentifier(), "sub/IMG_1");
  // Photos come first, then the movie, then the sidecar, although the movie was written first. The
  // type of a video depends on its company: 9 beside photos here, 2 for the clip that stands
  // alone.
  EXPECT_EQ(describe(assets[0]), "1 IMG_1.CR2 3; 1 IMG_1.HEIC 5; 9 IMG_1.MOV 5; 7 IMG_1.xmp 4; ");
  EXPECT_EQ(assets[1]->localIdentifier(), "sub/clip");
  EXPECT_EQ(describe(assets[1]), "2 clip.mp4 0; ");
  EXPECT_EQ(std::dynamic_pointer_cast<const FolderResource>(assets[0]->resources()[2])->path(),
            fixture.root() / "sub/IMG_1.MOV");
}

// Since when each folder stands at its path, by relative path, as an index would remember it;
// the folder's change time for the others. Notes every folder asked about.
class FolderArrivals : public dates::FileDateSource {
 public:
  explicit FolderArrivals(std::map<std::string, photos::Instant> arrivals)
      : arrivals_(std::move(arrivals)) {}
  // Returns one answer per file, each without a date, so that only file times and folder arrivals
  // matter in this test.
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> read(
      const std::vector<dates::FileToDate>& files) override {
    return std::vector<parsers::DateAnswer<parsers::CaptureTime>>(
        files.size(), parsers::DateAnswer<parsers::CaptureTime>::none());
  }
  std::int64_t folderSinceNs(const files::FolderOnPath& folder) override {
    // Noted before the lookup, so that folders missing from the map, such as a/d, are recorded
    // too.
    asked->push_back(folder.relativePath);
    const auto found = arrivals_.find(folder.relativePath);
    if (found == arrivals_.end()) return folder.changedNs;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(found->second.time_since_epoch())
        .count();
  }
  // The test copies this pointer before it moves the source into the cursor, and reads the list
  // through it afterwards.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

 private:
  std::map<std::string, photos::Instant> arrivals_;
};

// An asset counts as modified when the last folder on its path arrived, if that is later than
// its files' changes; the root's own changes do not count. Each folder is asked about once,
// before the folders below it, across windows.
TEST(AssetFetch, AnAssetIsModifiedWhenAFolderOnItsPathArrived) {
  FolderFixture fixture;
  for (const char* file :
       {"r.jpg", "a/x.jpg", "a/b/y.jpg", "a/b/c/z.jpg", "a/d/w.jpg", "e/v.jpg"}) {
    fixture.write(file);
  }
  // Both lie far after the test run, so they beat the change times of the files just written,
  // while the 1999 arrivals lose to them.
  const auto later = utc(2100, 1, 1);
  const auto latest = utc(2101, 1, 1);
  // a/b arrived in 1999 but lies below a, which arrived in 2100: the latest arrival on the whole
  // path counts, so a/b/y gets 2100. a/d is left out and answers with its own recent change time,
  // which is also earlier than 2100.
  auto source = std::make_unique<FolderArrivals>(std::map<std::string, photos::Instant>{
      {"a", later}, {"a/b", utc(1999, 1, 1)}, {"a/b/c", latest}, {"e", utc(1999, 1, 1)}});
  const auto asked = source->asked;
  // Four assets lie below a, more than a window of 2 holds, so a must stay resolved from one
  // window to the next to be asked about just once.
  FetchCursor cursor(fixture.root(), {}, std::move(source), std::nullopt, 2);
  std::map<std::string, photos::Instant> modified;
  for (const auto& asset : fetchAll(cursor)) {
    modified[asset->localIdentifier()] = *asset->modificationDate();
  }
  ASSERT_EQ(modified.size(), 6u);
  EXPECT_EQ(modified["a/x"], later);
  EXPECT_EQ(modified["a/b/y"], later);
  EXPECT_EQ(modified["a/b/c/z"], latest);
  EXPECT_EQ(modified["a/d/w"], later);
  // The arrival of e in 1999 is older than v.jpg, whose own change time therefore stands. r.jpg
  // lies in the root, for which the cursor uses 0 without asking the source.
  EXPECT_LT(modified["e/v"], later);
  EXPECT_LT(modified["r"], later);
  EXPECT_EQ(*asked, (std::vector<std::string>{"a", "a/b", "a/b/c", "a/d", "e"}));
}

TEST(AssetFetch, WindowsKeepTheWalkOrder) {
  FolderFixture fixture;
  std::vector<std::string> expected;
  // Files go round the folders in turn: d0 gets p0, p3 and p6, d1 gets p1 and p4, d2 gets p2 and
  // p5. The order of writing thus differs from the order of the walk.
  for (int i = 0; i < 7; ++i) {
    const std::string name = "d" + std::to_string(i % 3) + "/p" + std::to_string(i);
    fixture.write(name + ".jpg");
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  TableDates table;
  // With a window of 3, the seven assets are read as 3, 3 and 1. The second window spans d1 and
  // d2, so a window does not end where a folder does.
  FetchCursor cursor(fixture.root(), {}, table.reader(), std::nullopt, 3);
  std::vector<std::string> ids;
  for (const auto& asset : fetchAll(cursor)) ids.push_back(asset->localIdentifier());
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(table.batches(), (std::vector<std::vector<std::string>>{
                                 {"d0/p0.jpg:photo", "d0/p3.jpg:photo", "d0/p6.jpg:photo"},
                                 {"d1/p1.jpg:photo", "d1/p4.jpg:photo", "d2/p2.jpg:photo"},
                                 {"d2/p5.jpg:photo"}}));
}

TEST(AssetFetch, PredicateIsStrictlyLaterOnEitherDate) {
  FolderFixture fixture;
  fixture.write("old.jpg");
  fixture.write("new.jpg");
  fixture.write("clip.mov");
  // old.jpg is written first, so the other two files changed at this time or slightly later. The
  // bound five seconds on, used below, leaves room for that gap.
  const auto changed = changeTimeOf(fixture.root() / "old.jpg");
  TableDates table;
  // The capture date of new.jpg lies an hour after the change time, so a bound between the two can
  // be passed by the creation date alone.
  table.dates = {{"old.jpg", utc(2000, 1, 1)},
                 {"new.jpg", changed + std::chrono::hours(1)},
                 {"clip.mov", utc(2000, 1, 1)}};

  // Makes a new cursor for each query, because a cursor goes through the library only once.
  auto ids = [&](const std::optional<photos::AssetPredicate>& predicate) {
    FetchCursor cursor(fixture.root(), {}, table.reader(), predicate);
    std::string text;
    for (const auto& asset : fetchAll(cursor)) text += asset->localIdentifier() + " ";
    return text;
  };
  // Built member by member: GCC 12 at -O3 wrongly warns (-Wmaybe-uninitialized) about the
  // vector of a braced AssetPredicate temporary.
  auto matching = [&](const std::vector<std::int64_t>& types,
                      std::optional<photos::Instant> after) {
    photos::AssetPredicate predicate;
    predicate.mediaTypes = types;
    predicate.changedAfter = after;
    return ids(predicate);
  };
  const std::vector<std::int64_t> both = {photos::kMediaTypeImage, photos::kMediaTypeVideo};
  // No predicate at all and a predicate listing both media types without a bound must select the
  // same assets.
  EXPECT_EQ(ids(std::nullopt), "clip new old ");
  EXPECT_EQ(matching(both, std::nullopt), "clip new old ");
  EXPECT_EQ(matching({photos::kMediaTypeVideo}, std::nullopt), "clip ");
  EXPECT_EQ(matching({photos::kMediaTypeImage}, std::nullopt), "new old ");
  EXPECT_EQ(matching(both, utc(1999, 1, 1)), "clip new old ");
  // Modification is the files' change time, so everything changed just now is still later.
  EXPECT_EQ(matching(both, changed - std::chrono::microseconds(1)), "clip new old ");
  // Later than every change: only the asset whose capture date is later still comes.
  EXPECT_EQ(matching(both, changed + std::chrono::seconds(5)), "new ");
  EXPECT_EQ(matching(both, changed + std::chrono::hours(1)), "")
      << "a creation date equal to the bound is not later";
}

}  // namespace
}  // namespace kel::folderlib
