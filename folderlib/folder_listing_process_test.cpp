/*
 * Compares what FolderListingProcess reports for a temporary folder with what listDirectory and
 * fstat give for it in the test itself, or with fixed errno values. Each test starts a share
 * worker with folderListingCalls, builds a process object on it and asks that object in turn. The
 * path decides whether a request goes to the worker or is answered in the calling process, and the
 * expectations are the same for both routes.
 */
#include "folderlib/folder_listing_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;

// Keeps the listing's order, so comparing two results also compares the order of the files.
std::vector<std::string> namesOf(const std::vector<files::FileEntry>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.name);
  return names;
}

TEST(FolderListingProcess, ListsAsTheWalkDoesInThisProcess) {
  FolderFixture fixture;
  fixture.write("b.jpg", "bytes");
  fixture.write("a.mov");
  fixture.write("notes.txt");
  // The byte 0xff never occurs in UTF-8, so this name comes back intact only if it is carried as
  // plain bytes.
  fixture.write(std::string("odd \xff name.png"));
  fixture.write("sub/x.jpg");
  fixture.write(".hidden/y.jpg");
  fixture.link("b.jpg", "linked.jpg");
  fixture.link("sub", "linked-folder");
  fixture.link("gone.jpg", "dangling.jpg");

  const auto workers = shares::ShareWorker::start(folderListingCalls());
  ASSERT_NE(workers, nullptr);
  // Declared after workers and so destroyed before it, as the destructor still calls endWorker on
  // it. The ten seconds limit the wait between signs of progress, not the whole call.
  FolderListingProcess process(workers.get(), std::chrono::seconds(10));
  const auto reply = process.list(fixture.root().native());
  ASSERT_EQ(reply.error, 0);
  EXPECT_TRUE(reply.local);

  const system::UniqueFd fd(::open(fixture.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DirectoryListing here;
  ASSERT_EQ(listDirectory(fd.get(), here), 0);
  EXPECT_EQ(namesOf(reply.listing.files), namesOf(here.files));
  EXPECT_EQ(reply.listing.subdirectories, here.subdirectories);
  // The name checks above let the test run on after a mismatch; this one stops it before both
  // lists are indexed with one count.
  ASSERT_EQ(reply.listing.files.size(), here.files.size());
  for (std::size_t i = 0; i < here.files.size(); ++i) {
    const auto& there = reply.listing.files[i];
    EXPECT_EQ(there.kind, here.files[i].kind) << there.name;
    EXPECT_EQ(there.info.inode, here.files[i].info.inode) << there.name;
    EXPECT_EQ(there.info.device, here.files[i].info.device) << there.name;
    EXPECT_EQ(there.info.size, here.files[i].info.size) << there.name;
    EXPECT_EQ(there.info.modified.tv_nsec, here.files[i].info.modified.tv_nsec) << there.name;
    EXPECT_EQ(there.info.changed.tv_nsec, here.files[i].info.changed.tv_nsec) << there.name;
  }
  struct stat root {};
  ASSERT_EQ(::fstat(fd.get(), &root), 0);
  EXPECT_EQ(reply.info.st_dev, root.st_dev);
  EXPECT_EQ(reply.info.st_ino, root.st_ino);
}

// A folder of thousands of photos answers in many socket reads; the reply must come back whole.
TEST(FolderListingProcess, AReplyOfManyReadsArrivesWhole) {
  FolderFixture fixture;
  const std::string padding(80, 'p');
  // The names are 85 to 88 bytes long and total 174,890 bytes, or 182,890 with the 4-byte length
  // that a plan puts before each.
  for (int i = 0; i < 2000; ++i) fixture.write(padding + std::to_string(i) + ".jpg");
  const auto workers = shares::ShareWorker::start(folderListingCalls());
  ASSERT_NE(workers, nullptr);
  FolderListingProcess process(workers.get(), std::chrono::seconds(10));
  const auto reply = process.list(fixture.root().native());
  ASSERT_EQ(reply.error, 0);

  const system::UniqueFd fd(::open(fixture.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DirectoryListing here;
  ASSERT_EQ(listDirectory(fd.get(), here), 0);
  // Without a fixed count, two listings cut short alike would pass.
  ASSERT_EQ(here.files.size(), 2000u);
  EXPECT_EQ(namesOf(reply.listing.files), namesOf(here.files));
  // And the process answers the next request from a fresh start.
  EXPECT_EQ(process.list(fixture.root().native()).listing.files.size(), 2000u);
}

TEST(FolderListingProcess, StatusAndFailuresAnswerWithTheirErrno) {
  FolderFixture fixture;
  const auto file = fixture.write("photo.jpg", "12345");
  fixture.link("photo.jpg", "link.jpg");
  const auto workers = shares::ShareWorker::start(folderListingCalls());
  ASSERT_NE(workers, nullptr);
  FolderListingProcess process(workers.get(), std::chrono::seconds(10));

  const auto status = process.status((fixture.root() / "link.jpg").native());
  ASSERT_EQ(status.error, 0);
  EXPECT_TRUE(S_ISREG(status.info.st_mode));
  EXPECT_EQ(status.info.st_size, 5);

  struct Case {
    std::string path;
    bool listing;
    int error;
  };
  // Listing a file fails because a listing opens with O_DIRECTORY. A status opens without it and
  // gets ENOTDIR only where the path leads through a file.
  const std::vector<Case> cases = {
      {(fixture.root() / "gone").native(), true, ENOENT},
      {(fixture.root() / "gone").native(), false, ENOENT},
      {file.native(), true, ENOTDIR},
      {(fixture.root() / "photo.jpg/inside").native(), false, ENOTDIR},
  };
  // One process answers them all in turn: a failure does not end it.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    const auto reply = test.listing ? process.list(test.path) : process.status(test.path);
    EXPECT_EQ(reply.error, test.error);
  }
  // The link counts as a file beside its target, hence 2.
  EXPECT_EQ(process.list(fixture.root().native()).listing.files.size(), 2u);
}

}  // namespace
}  // namespace kel::folderlib
