/*
 * Tests the folder library through its public calls on temporary folders, with a fake date source
 * that records its use. The counts show when dates are read: once per asset when its creation date
 * is asked for, and not at all for a lookup or an export. Callbacks arrive on library threads, so
 * a test waits on a future or lets the library's destructor join them before it looks at the
 * results.
 */
#include "folderlib/folder_photo_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "folderlib/test_support/fake_date_source.h"
#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;

using testing::FakeDateSource;

// Every file dated 2001-02-03; counts the sources made and the files read.
struct CountingDates {
  // Shared by the sources of each factory made from this object, so two libraries given the same
  // CountingDates add to one count.
  std::shared_ptr<FakeDateSource::Record> record = std::make_shared<FakeDateSource::Record>();
  dates::DateSourcePerFetch factory() {
    return FakeDateSource::perFetch(testing::everyFileOn(testing::utc(2001, 2, 3)), record);
  }
  int readersMade() const { return record->sourcesMade(); }
  std::size_t filesRead() const { return record->files().size(); }
};

TEST(FolderPhotoLibrary, RequestCreatesTheRootAndAnswersOnAnotherThread) {
  FolderFixture fixture;
  const auto root = fixture.root() / "new/Pictures";
  CountingDates dates;
  FolderPhotoLibrary library(root, {}, dates.factory());
  // Neither new nor Pictures exists yet, which gives 0. Once the request has created them, the
  // same question gives 3.
  EXPECT_EQ(library.authorizationStatus(photos::AccessLevel::readWrite), 0);
  std::promise<std::pair<photos::AuthorizationStatus, std::thread::id>> answer;
  library.requestAuthorization(photos::AccessLevel::readWrite,
                               [&](photos::AuthorizationStatus status) {
                                 answer.set_value({status, std::this_thread::get_id()});
                               });
  // Waits for the handler, which writes to answer by reference, so answer is still alive when it
  // runs.
  const auto [status, thread] = answer.get_future().get();
  EXPECT_EQ(status, 3);
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(library.authorizationStatus(photos::AccessLevel::readWrite), 3);
}

TEST(FolderPhotoLibrary, FetchByIdentifierReadsNoMetadataUntilAsked) {
  FolderFixture fixture;
  fixture.write("2024/IMG_1.JPG");
  fixture.write("2024/IMG_1.MOV");
  CountingDates dates;
  FolderPhotoLibrary library(fixture.root(), {}, dates.factory());
  // Only the first identifier yields an asset. The other two are left out, so the second next()
  // already returns null.
  auto cursor = library.fetchAssetsWithLocalIdentifiers({"2024/IMG_1", "nope", "2024/../x"});
  const auto asset = cursor->next();
  ASSERT_TRUE(asset);
  EXPECT_EQ(cursor->next(), nullptr);
  EXPECT_EQ(asset->localIdentifier(), "2024/IMG_1");
  EXPECT_EQ(asset->resources().size(), 2u);
  // Checked before creationDate is called, as that call is what makes a source.
  EXPECT_EQ(dates.readersMade(), 0);
  EXPECT_EQ(asset->creationDate(), testing::utc(2001, 2, 3));
  EXPECT_EQ(asset->creationDate(), testing::utc(2001, 2, 3));
  // One read, although the asset has two files and its date was asked for twice.
  EXPECT_EQ(dates.filesRead(), 1u);
}

TEST(FolderPhotoLibrary, FetchMakesOneReaderAndReportsUnreadableFolders) {
  FolderFixture fixture;
  fixture.write("a.jpg");
  fixture.write("b/c.mov");
  CountingDates dates;
  std::vector<std::string> lines;
  FolderPhotoLibrary library(
      fixture.root() / "missing", [&](std::string_view line) { lines.emplace_back(line); },
      dates.factory());
  // A missing root ends the walk at once with no asset, and the diagnostics get a single line
  // about it.
  EXPECT_EQ(library.fetchAssets({})->next(), nullptr);
  EXPECT_EQ(lines.size(), 1u);

  FolderPhotoLibrary real(fixture.root(), {}, dates.factory());
  auto cursor = real.fetchAssets({});
  int count = 0;
  while (cursor->next()) ++count;
  EXPECT_EQ(count, 2);
  // One source per fetch: one for the missing root, which had no files to date, and one for both
  // files of the second library.
  EXPECT_EQ(dates.readersMade(), 2);
}

TEST(FolderPhotoLibrary, TransferCompletesOnceOnAWorkerThread) {
  FolderFixture fixture;
  fixture.write("IMG.HEIC", "heic bytes");
  CountingDates dates;
  const auto destination = fixture.scratch() / "IMG.HEIC";
  // Vectors rather than promises, so that a completion called twice shows up as a size of 2.
  std::vector<std::optional<photos::PlatformError>> completions, foreignCompletions;
  std::thread::id worker;
  {
    // The block ends the library's life before the results are read. The callbacks write to the
    // outer variables without a lock, and the joins in the destructor make those writes visible
    // here.
    FolderPhotoLibrary library(fixture.root(), {}, dates.factory());
    const auto asset = library.fetchAssetsWithLocalIdentifiers({"IMG"})->next();
    ASSERT_TRUE(asset);
    photos::ResourceRequestOptions options;
    options.networkAccessAllowed = true;
    library.writeResourceData(asset->resources().front(), destination, options,
                              [&](std::optional<photos::PlatformError> error) {
                                completions.push_back(error);
                                worker = std::this_thread::get_id();
                              });
    // A resource of another library cannot be written.
    struct Foreign : photos::AssetResource {
      std::int64_t type() const override { return 1; }
      std::string originalFilename() const override { return "x.jpg"; }
      std::optional<std::int64_t> fileSize() const override { return 1; }
    };
    // The resource has a type, name and size but is no FolderResource, so the cast in
    // writeResourceData gives null and the completion gets the error.
    library.writeResourceData(
        std::make_shared<Foreign>(), fixture.scratch() / "x.jpg", options,
        [&](std::optional<photos::PlatformError> error) { foreignCompletions.push_back(error); });
  }  // the destructor waits for both transfers
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_FALSE(completions[0]);
  ASSERT_EQ(foreignCompletions.size(), 1u);
  ASSERT_TRUE(foreignCompletions[0]);
  EXPECT_EQ(foreignCompletions[0]->code, photos::kErrorInvalidResource);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(testing::readFileBytes(destination), "heic bytes");
  EXPECT_EQ(dates.readersMade(), 0);
}

TEST(FolderPhotoLibrary, SourceGoneOrReplacedAfterTheFetch) {
  FolderFixture fixture;
  fixture.write("a.jpg", "aaa");
  fixture.write("b.jpg", "bbb");
  const auto out = fixture.scratch() / "out";
  std::filesystem::create_directories(out);
  CountingDates dates;
  FolderPhotoLibrary library(fixture.root(), {}, dates.factory());
  // Both assets are fetched while their files exist, so the later failures come from the transfer
  // and not from the lookup.
  const auto a = library.fetchAssetsWithLocalIdentifiers({"a"})->next();
  const auto b = library.fetchAssetsWithLocalIdentifiers({"b"})->next();
  ASSERT_TRUE(a && b);
  std::filesystem::remove(fixture.root() / "a.jpg");
  std::filesystem::remove(fixture.root() / "b.jpg");
  // A plain blocking open of a FIFO for reading waits for a writer. None ever comes here, so a
  // transfer that opened it that way would leave the test hanging at get().
  ASSERT_EQ(::mkfifo((fixture.root() / "b.jpg").c_str(), 0644), 0);

  // The removed file must be told apart from the one whose name now belongs to something that is
  // not a regular file.
  for (const auto& [asset, code] :
       {std::pair{a, photos::kErrorMissingResource}, std::pair{b, photos::kErrorInvalidResource}}) {
    std::promise<std::optional<photos::PlatformError>> outcome;
    library.writeResourceData(
        asset->resources().front(), out / "x.jpg", {},
        [&](std::optional<photos::PlatformError> error) { outcome.set_value(std::move(error)); });
    // Each turn waits for its completion before outcome, which the callback holds by reference,
    // goes out of scope.
    const auto error = outcome.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, photos::kPhotosErrorDomain);
    EXPECT_EQ(error->code, code);
  }
  // The folder was made for these transfers alone, so a partial or temporary file left by a failed
  // one would show here.
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

}  // namespace
}  // namespace kel::folderlib
