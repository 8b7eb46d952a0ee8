#include "folderlib/dates/index/metadata_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "folderlib/dates/index/index_location.h"
#include "tests/support/files.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace kel::folderlib::index {
namespace {

using kel::testing::readFileBytes;
using kel::testing::writeFile;

using Lookup = parsers::DateAnswer<parsers::CaptureTime>;

parsers::CaptureTime at(std::int64_t micros) {
  return parsers::CaptureTime::instant(photos::Instant(std::chrono::microseconds(micros)));
}

parsers::CaptureTime wallClockAt(std::int64_t micros) {
  return parsers::CaptureTime::wallClock(std::chrono::microseconds(micros));
}

// Neighbouring numbers differ in all four fields. The inode has its top bit set, so it does not
// fit a signed 64-bit integer, the only integer type SQLite stores, and must still compare equal
// after a round trip. A negative n works too: stampFor(-950) has size 50, where stampFor(950) has
// 1950.
FileStamp stampFor(std::int64_t n) {
  return FileStamp{.size = 1000 + n,
                   .mtimeNs = 2000 + n,
                   .ctimeNs = 3000 + n,
                   .inode = 0xF000'0000'0000'0000ULL + static_cast<std::uint64_t>(n)};
}

Lookup hit(std::optional<parsers::CaptureTime> date) { return Lookup::known(date); }

// What the index answers for a file it holds no date of, which must then be read.
Lookup miss() { return Lookup::unknown(parsers::UnknownDate::notRead); }

// Runs `body` in a child process whose standard output and error go to `outputFile`; the
// child's exit status is 0 when `body` returned true. With `unprivileged`, a root test run
// drops to an ordinary user first, so that file permissions apply.
int runInChild(const std::function<bool()>& body, const std::filesystem::path& outputFile,
               bool unprivileged = false) {
  // The child reports only through its exit status, because a gtest failure noted in its copy of
  // the memory would not reach the parent. That is why the bodies return bool.
  pid_t child = fork();
  if (child == 0) {
    // Opened before any switch of user, so the file needs to be writable only for the user running
    // the test. O_TRUNC clears what an earlier child left when a loop reuses the path.
    int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 1);
    dup2(fd, 2);
    // Status 3 tells a failed switch of user from a body that returned false, which gives 1. When
    // the run cannot switch users, the body simply runs as the current one.
    if (unprivileged && kel::testing::canSwitchUser() && !kel::testing::becomeNobody()) _exit(3);
    // _exit skips destructors and exit handlers, so the child does not delete the parent's
    // temporary folder or flush copied buffers a second time. An index the body leaves open would
    // lose its pending writes.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal gives 128 plus the signal's number, as in a shell: 137 for SIGKILL.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Gives each test its own empty library root and a cache path beside it. The cache folder is not
// created here, so the first open has to make it.
class MetadataIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other users may pass through, for the tests that drop root.
    std::filesystem::permissions(scratch_, std::filesystem::perms::all);
    root_ = scratch_ / "Pictures";
    cache_ = scratch_ / "cache" / "kel-photos";
    std::filesystem::create_directories(root_);
  }

  std::unique_ptr<MetadataIndex> openIndex() { return MetadataIndex::open(root_, cache_); }
  // Worked out from the root with the helpers of index_location.h, so that tests can damage,
  // replace or rename the database file directly.
  std::filesystem::path databasePath() {
    return cache_ / metadataIndexFileName(indexedLibraryRoot(root_));
  }

  // Records `count` entries in directories of 100 files each, in walk order.
  void recordMany(MetadataIndex& index, int count, int firstDir = 0) {
    for (int i = 0; i < count; ++i) {
      index.record(pathFor(i, firstDir), stampFor(i), at(i * 1000));
    }
  }
  // The folder number moves with firstDir but the file name does not: i = 250 gives
  // "d00002/IMG_00250.JPG", and with firstDir 100 "d00102/IMG_00250.JPG". Two sets stay apart as
  // long as their folder ranges do not meet; 5000 files fill 50 folders.
  static std::string pathFor(int i, int firstDir = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "d%05d/IMG_%05d.JPG", firstDir + i / 100, i);
    return buffer;
  }

  // Must stay declared before scratch_, which is initialized from its path.
  kel::testing::TempDir temp_;
  const std::filesystem::path scratch_ = temp_.path();
  std::filesystem::path root_;
  std::filesystem::path cache_;
};

TEST_F(MetadataIndexTest, RemembersDatesAndTheirAbsenceAcrossRuns) {
  {
    auto index = openIndex();
    ASSERT_TRUE(index->usable());
    index->record("IMG_3.MOV", stampFor(3), at(-5));
    index->record("IMG_4.JPG", stampFor(4), wallClockAt(-5));
    EXPECT_EQ(index->lookup("2024/IMG_1.JPG", stampFor(1)), miss());
    index->record("2024/IMG_1.JPG", stampFor(1), at(1'700'000'000'123'456));
    index->record("2024/IMG_2.JPG", stampFor(2), std::nullopt);
    index->record("2024/IMG_5.JPG", stampFor(5), wallClockAt(1'700'000'000'123'456));
    index->finishCompleteWalk();
  }
  auto index = openIndex();
  EXPECT_EQ(index->lookup("IMG_3.MOV", stampFor(3)), hit(at(-5)));
  // A date without a zone comes back as wall-clock time, never as the instant of equal value.
  EXPECT_EQ(index->lookup("IMG_4.JPG", stampFor(4)), hit(wallClockAt(-5)));
  EXPECT_EQ(index->lookup("2024/IMG_1.JPG", stampFor(1)), hit(at(1'700'000'000'123'456)));
  EXPECT_EQ(index->lookup("2024/IMG_2.JPG", stampFor(2)), hit(std::nullopt));
  EXPECT_EQ(index->lookup("2024/IMG_4.JPG", stampFor(4)), miss());
  EXPECT_EQ(index->lookup("2024/IMG_5.JPG", stampFor(5)), hit(wallClockAt(1'700'000'000'123'456)));
}

TEST_F(MetadataIndexTest, AnyChangedStampFieldMeansReadAgain) {
  const FileStamp recorded = stampFor(7);
  std::vector<std::pair<const char*, FileStamp>> changes;
  for (auto [field, change] : std::initializer_list<std::pair<const char*, void (*)(FileStamp&)>>{
           {"size", [](FileStamp& s) { s.size += 1; }},
           {"mtime", [](FileStamp& s) { s.mtimeNs += 1; }},
           {"ctime", [](FileStamp& s) { s.ctimeNs -= 1; }},
           {"inode", [](FileStamp& s) { s.inode ^= 0x8000'0000'0000'0000ULL; }}}) {
    FileStamp changed = recorded;
    change(changed);
    changes.emplace_back(field, changed);
  }
  for (const auto& [field, changed] : changes) {
    {
      auto index = openIndex();
      index->record("a/IMG_7.JPG", recorded, at(70));
    }
    {
      auto index = openIndex();
      EXPECT_EQ(index->lookup("a/IMG_7.JPG", changed), miss()) << field;
      index->record("a/IMG_7.JPG", changed, at(71));
    }
    auto index = openIndex();
    EXPECT_EQ(index->lookup("a/IMG_7.JPG", changed), hit(at(71))) << field;
    EXPECT_EQ(index->lookup("a/IMG_7.JPG", recorded), miss()) << field;
  }
}

// A file whose read timed out twice for one stamp is remembered as dateless; a changed stamp, a
// read that succeeded, or a walk that no longer meets the file starts the count again.
TEST_F(MetadataIndexTest, TwoTimeoutsForOneStampRecordTheFileAsDateless) {
  const std::vector<std::string> files = {"a/stuck.jpg", "a/changed.png", "a/slow.mov",
                                          "b/gone.jpg", "b/twice.jpg"};
  auto run = [&](const std::function<void(MetadataIndex&)>& body, bool complete = true) {
    auto index = openIndex();
    ASSERT_TRUE(index->usable());
    body(*index);
    if (complete) index->finishCompleteWalk();
  };
  run([&](MetadataIndex& index) {
    for (const auto& file : files) {
      EXPECT_EQ(index.lookup(file, stampFor(1)), miss()) << file;
      index.recordTimeout(file, stampFor(1));
    }
    index.recordTimeout("b/twice.jpg", stampFor(1));
  });
  // A walk that does not finish drops nothing: b/gone.jpg keeps its first time out.
  run([&](MetadataIndex& index) { index.lookup("a/stuck.jpg", stampFor(1)); }, false);
  run([&](MetadataIndex& index) {
    EXPECT_EQ(index.lookup("a/stuck.jpg", stampFor(1)), miss()) << "one time out is not two";
    index.recordTimeout("a/stuck.jpg", stampFor(1));
    EXPECT_EQ(index.lookup("a/changed.png", stampFor(2)), miss());
    index.recordTimeout("a/changed.png", stampFor(2));
    EXPECT_EQ(index.lookup("a/slow.mov", stampFor(1)), miss());
    index.record("a/slow.mov", stampFor(1), at(42));
    EXPECT_EQ(index.lookup("b/twice.jpg", stampFor(1)), hit(std::nullopt));
  });
  run([&](MetadataIndex& index) {
    EXPECT_EQ(index.lookup("a/stuck.jpg", stampFor(1)), hit(std::nullopt));
    EXPECT_EQ(index.lookup("a/changed.png", stampFor(2)), miss());
    index.recordTimeout("a/changed.png", stampFor(2));
    EXPECT_EQ(index.lookup("a/slow.mov", stampFor(1)), hit(at(42)));
    // Back after a complete walk went without it: its count starts again.
    EXPECT_EQ(index.lookup("b/gone.jpg", stampFor(1)), miss());
    index.recordTimeout("b/gone.jpg", stampFor(1));
    EXPECT_EQ(index.lookup("b/twice.jpg", stampFor(1)), hit(std::nullopt));
  });
  run([&](MetadataIndex& index) {
    EXPECT_EQ(index.lookup("a/stuck.jpg", stampFor(1)), hit(std::nullopt));
    EXPECT_EQ(index.lookup("a/changed.png", stampFor(2)), hit(std::nullopt));
    EXPECT_EQ(index.lookup("b/gone.jpg", stampFor(1)), miss());
    // A new version is read again.
    EXPECT_EQ(index.lookup("b/twice.jpg", stampFor(3)), miss());
  });
}

// Paths in the order the walk visits them: a directory's files, then its subdirectories,
// depth-first, names in byte order (space and "!" sort before "/", 0xFF after everything).
const std::vector<std::string> kWalkOrder = {"IMG_0.JPG",
                                             "z.heic",
                                             "a/b.jpg",
                                             "a/z.jpg",
                                             "a/sub/c.jpg",
                                             "a/sub/x/d.jpg",
                                             "a b/e.jpg",
                                             "a!/f.jpg",
                                             "ab/g.jpg",
                                             "ab/ab/h.jpg",
                                             "ab/ab!/i.jpg",
                                             "\xff\xfe/\x80.jpg",
                                             "\xff\xfe/sub/\xc3(.mov"};

TEST_F(MetadataIndexTest, FullWalksInWalkOrderKeepEveryEntryIncludingRawByteNames) {
  {
    auto index = openIndex();
    for (std::size_t i = 0; i < kWalkOrder.size(); ++i) {
      EXPECT_EQ(index->lookup(kWalkOrder[i], stampFor(i)), miss());
      index->record(kWalkOrder[i], stampFor(i), at(i));
    }
    index->finishCompleteWalk();
  }
  // Within one folder the files may come in any order.
  std::vector<std::size_t> order(kWalkOrder.size());
  std::iota(order.begin(), order.end(), 0);
  std::swap(order[0], order[1]);
  std::swap(order[2], order[3]);
  for (int run = 0; run < 2; ++run) {
    auto index = openIndex();
    for (std::size_t i : order) {
      EXPECT_EQ(index->lookup(kWalkOrder[i], stampFor(i)), hit(at(i)))
          << "run " << run << ": " << kWalkOrder[i];
    }
    index->finishCompleteWalk();
  }
}

TEST_F(MetadataIndexTest, DropsEntriesAFullWalkDidNotVisit) {
  {
    auto index = openIndex();
    for (std::size_t i = 0; i < kWalkOrder.size(); ++i)
      index->record(kWalkOrder[i], stampFor(i), at(i));
  }
  // Gone: a root file, a file beside kept ones, whole folders before, between and after kept ones.
  const std::set<std::string> gone = {
      "z.heic",   "a/z.jpg",           "a/sub/x/d.jpg",         "a b/e.jpg",
      "a!/f.jpg", "\xff\xfe/\x80.jpg", "\xff\xfe/sub/\xc3(.mov"};
  {
    auto index = openIndex();
    for (std::size_t i = 0; i < kWalkOrder.size(); ++i) {
      if (!gone.contains(kWalkOrder[i])) index->lookup(kWalkOrder[i], stampFor(i));
    }
    index->finishCompleteWalk();
  }
  auto index = openIndex();
  for (std::size_t i = 0; i < kWalkOrder.size(); ++i) {
    Lookup expected = gone.contains(kWalkOrder[i]) ? miss() : hit(at(i));
    EXPECT_EQ(index->lookup(kWalkOrder[i], stampFor(i)), expected) << kWalkOrder[i];
  }
}

// Pruning follows what the walk reported, not the order it came in: folders in an order other
// than their names' byte order keep their entries, and only the folders and files it did not
// report go.
TEST_F(MetadataIndexTest, DropsWhatAFullWalkDidNotReportWhateverItsFolderOrder) {
  const std::vector<std::string> files = {"z.jpg",     "a/b.jpg",   "a/sub/c.jpg", "a b/d.jpg",
                                          "a!/e.jpg",  "b/f.jpg",   "b/g.jpg",     "c/h.jpg",
                                          "c/x/i.jpg", "\xff/j.jpg"};
  {
    auto index = openIndex();
    for (std::size_t i = 0; i < files.size(); ++i) index->record(files[i], stampFor(i), at(i));
  }
  // Folders last to first, with "a b" and "b" gone and one file of "c" gone.
  const std::set<std::string> gone = {"a b/d.jpg", "b/f.jpg", "b/g.jpg", "c/h.jpg"};
  for (int run = 0; run < 2; ++run) {
    {
      auto index = openIndex();
      for (std::size_t i = files.size(); i-- > 0;) {
        if (!gone.contains(files[i])) index->lookup(files[i], stampFor(i));
      }
      index->finishCompleteWalk();
    }
    auto index = openIndex();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Lookup expected = gone.contains(files[i]) ? miss() : hit(at(i));
      EXPECT_EQ(index->lookup(files[i], stampFor(i)), expected)
          << "run " << run << ": " << files[i];
    }
  }
}

// A folder whose files the walk reports in two visits keeps the entries of both, and drops the
// one neither visit reported.
TEST_F(MetadataIndexTest, AFolderVisitedTwiceKeepsWhatEitherVisitSaw) {
  {
    auto index = openIndex();
    for (int i = 0; i < 5; ++i) index->record("a/" + std::to_string(i), stampFor(i), at(i));
    index->record("b/0", stampFor(9), at(9));
  }
  {
    auto index = openIndex();
    index->lookup("a/0", stampFor(0));
    index->lookup("a/1", stampFor(1));
    index->lookup("b/0", stampFor(9));
    index->lookup("a/2", stampFor(2));
    index->lookup("a/3", stampFor(3));
    index->finishCompleteWalk();
  }
  auto index = openIndex();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(index->lookup("a/" + std::to_string(i), stampFor(i)), hit(at(i))) << i;
  }
  EXPECT_EQ(index->lookup("a/4", stampFor(4)), miss());
  EXPECT_EQ(index->lookup("b/0", stampFor(9)), hit(at(9)));
}

TEST_F(MetadataIndexTest, TheWalksLastFilesMayComeAfterItFinished) {
  {
    auto index = openIndex();
    recordMany(*index, 1000);
  }
  {
    auto index = openIndex();
    for (int i = 0; i < 800; ++i) index->lookup(pathFor(i), stampFor(i));
    index->finishCompleteWalk();
    // The last window: one file gone, one changed.
    for (int i = 800; i < 1000; ++i) {
      if (i == 900) continue;
      if (i == 950) {
        index->lookup(pathFor(i), stampFor(-i));
        index->record(pathFor(i), stampFor(-i), at(1));
      } else {
        index->lookup(pathFor(i), stampFor(i));
      }
    }
  }
  auto index = openIndex();
  for (int i = 0; i < 1000; ++i) {
    Lookup expected = i == 900 ? miss() : i == 950 ? hit(at(1)) : hit(at(i * 1000));
    EXPECT_EQ(index->lookup(pathFor(i), i == 950 ? stampFor(-i) : stampFor(i)), expected) << i;
  }
}

TEST_F(MetadataIndexTest, AWalkThatDidNotFinishKeepsWhatItDidNotReach) {
  {
    auto index = openIndex();
    recordMany(*index, 500);
    index->finishCompleteWalk();
  }
  {
    auto index = openIndex();
    // Stops halfway through the second folder: d00000 is complete, d00001 is seen up to file 149.
    // Without finishCompleteWalk, neither the rest of that folder nor the later ones may be
    // dropped.
    for (int i = 0; i < 150; ++i) index->lookup(pathFor(i), stampFor(i));
  }
  auto index = openIndex();
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(index->lookup(pathFor(i), stampFor(i)), hit(at(i * 1000))) << pathFor(i);
  }
}

TEST_F(MetadataIndexTest, AnEmptyFullWalkDropsEverything) {
  {
    auto index = openIndex();
    recordMany(*index, 10);
  }
  openIndex()->finishCompleteWalk();
  auto index = openIndex();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(index->lookup(pathFor(i), stampFor(i)), miss());
}

files::FolderOnPath folderAt(std::string path, std::uint64_t inode, std::int64_t bornNs,
                             std::int64_t changedNs) {
  return files::FolderOnPath{.relativePath = std::move(path),
                             .device = 7,
                             .inode = inode,
                             .bornNs = bornNs,
                             .changedNs = changedNs,
                             .parent = nullptr};
}

// A folder keeps the time it was first found at its path, whatever changes inside it later; any
// other folder at that path, even one on a deleted folder's inode, counts from its own change.
TEST_F(MetadataIndexTest, RemembersSinceWhenEachFolderStandsAtItsPath) {
  {
    auto index = openIndex();
    EXPECT_EQ(index->folderSinceNs(folderAt("2024", 10, 100, 1000)), 1000);
    EXPECT_EQ(index->folderSinceNs(folderAt("2024/trip", 11, 110, 1100)), 1100);
    EXPECT_EQ(index->folderSinceNs(folderAt("2024/zoo", 12, 0, 1200)), 1200);
    EXPECT_EQ(index->folderSinceNs(folderAt("old", 13, 130, 1300)), 1300);
    index->finishCompleteWalk();
  }
  {
    auto index = openIndex();
    struct Case {
      files::FolderOnPath folder;
      std::int64_t since;
    };
    const Case cases[] = {
        {folderAt("2024", 10, 100, 5000), 1000},       // a file added: its change is not a move
        {folderAt("2024/trip", 99, 110, 5100), 5100},  // another folder there
        {folderAt("2024/zoo", 12, 0, 5200), 1200},     // no birth times: same inode, same folder
        {folderAt("2024/Rome", 11, 110, 5300), 5300},  // renamed: new at its new path
    };
    for (const auto& c : cases) {
      EXPECT_EQ(index->folderSinceNs(c.folder), c.since) << c.folder.relativePath;
    }
    // Not asked about "old", and the walk did not finish: it stays.
  }
  {
    auto index = openIndex();
    EXPECT_EQ(index->folderSinceNs(folderAt("2024/trip", 99, 110, 6000)), 5100);
    // A deleted folder's inode taken by a new one: told apart by its birth time.
    EXPECT_EQ(index->folderSinceNs(folderAt("old", 13, 777, 6100)), 6100);
    index->finishCompleteWalk();
  }
  {
    auto index = openIndex();
    // "2024" and "2024/Rome" were not asked about by the last complete walk: a folder back at
    // one of those paths counts from its own change.
    EXPECT_EQ(index->folderSinceNs(folderAt("2024", 10, 100, 7000)), 7000);
    EXPECT_EQ(index->folderSinceNs(folderAt("2024/Rome", 11, 110, 7100)), 7100);
    EXPECT_EQ(index->folderSinceNs(folderAt("old", 13, 777, 7200)), 6100);
  }
}

TEST_F(MetadataIndexTest, RemembersWhenEachFileJoinedItsAssetWhateverFileStandsThere) {
  {
    auto index = openIndex();
    EXPECT_EQ(index->joinedNs("birds/falcon.jpg", 100, 9000), 100);
    EXPECT_EQ(index->joinedNs("birds/falcon.CR3", 200, 9000), 200);
    // No birth recorded by its file system: it joined in this run.
    EXPECT_EQ(index->joinedNs("share/IMG_1.JPG", 0, 9000), 9000);
    EXPECT_EQ(index->joinedNs("old/IMG_2.JPG", 300, 9000), 300);
    index->finishCompleteWalk();
  }
  {
    auto index = openIndex();
    // Saved again through a new file, born later: still where it joined.
    EXPECT_EQ(index->joinedNs("birds/falcon.jpg", 500, 9100), 100);
    EXPECT_EQ(index->joinedNs("birds/falcon.CR3", 200, 9100), 200);
    EXPECT_EQ(index->joinedNs("share/IMG_1.JPG", 0, 9100), 9000);
    // Not asked about "old/IMG_2.JPG", and the walk did not finish: it stays.
  }
  {
    auto index = openIndex();
    EXPECT_EQ(index->joinedNs("old/IMG_2.JPG", 600, 9200), 300);
    index->finishCompleteWalk();
  }
  {
    auto index = openIndex();
    // The last complete walk did not ask about the falcon's files: a file there joins anew.
    EXPECT_EQ(index->joinedNs("birds/falcon.jpg", 700, 9300), 700);
    EXPECT_EQ(index->joinedNs("old/IMG_2.JPG", 600, 9300), 300);
  }
}

TEST_F(MetadataIndexTest, AFolderWhoseFilesAreAskedInTwoVisitsKeepsWhatEitherAsked) {
  {
    auto index = openIndex();
    for (const auto& [path, born] :
         {std::pair{"a/x.jpg", 10}, {"a/y.jpg", 20}, {"a/w.jpg", 40}, {"b/z.jpg", 30}}) {
      EXPECT_EQ(index->joinedNs(path, born, 9000), born);
    }
    index->finishCompleteWalk();
  }
  {
    auto index = openIndex();
    EXPECT_EQ(index->joinedNs("a/x.jpg", 11, 9100), 10);
    EXPECT_EQ(index->joinedNs("b/z.jpg", 31, 9100), 30);
    EXPECT_EQ(index->joinedNs("a/y.jpg", 21, 9100), 20);  // "a" again
    index->finishCompleteWalk();
  }
  auto index = openIndex();
  EXPECT_EQ(index->joinedNs("a/y.jpg", 99, 9200), 20);
  EXPECT_EQ(index->joinedNs("a/w.jpg", 99, 9200), 99) << "not asked by the last complete walk";
  EXPECT_EQ(index->joinedNs("b/z.jpg", 99, 9200), 30);
}

TEST_F(MetadataIndexTest, AnIndexThatCannotRecordGivesTheBirthTime) {
  std::filesystem::create_directories(cache_.parent_path());
  // A cache folder that is a file: nothing can be kept.
  { std::ofstream(cache_.string()) << "not a folder"; }
  auto index = openIndex();
  EXPECT_FALSE(index->usable());
  EXPECT_EQ(index->joinedNs("birds/falcon.jpg", 100, 9000), 100);
  EXPECT_EQ(index->joinedNs("share/IMG_1.JPG", 0, 9000), 0);
}

TEST_F(MetadataIndexTest, CreatesAMissingCacheFolderPrivateToTheUser) {
  // The parent is missing as well, so opening has to create two levels of folders.
  ASSERT_FALSE(std::filesystem::exists(cache_.parent_path()));
  {
    auto index = openIndex();
    EXPECT_TRUE(index->usable());
    index->record("IMG_1.JPG", stampFor(1), at(1));
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(databasePath()));
  auto perms = std::filesystem::status(cache_).permissions();
  // Exactly rwx for the owner and nothing for group or others, checked on the innermost folder.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(openIndex()->lookup("IMG_1.JPG", stampFor(1)), hit(at(1)));
}

TEST_F(MetadataIndexTest, NeverCachesInsideTheLibrary) {
  // A folder below the root, the root itself, and a path with a "." in it that still leads inside.
  // The final check that the root is empty shows that not even a folder was created.
  for (const auto& cache : {root_ / ".cache" / "kel-photos", root_, root_ / "." / "x"}) {
    auto index = MetadataIndex::open(root_, cache);
    EXPECT_FALSE(index->usable()) << cache;
    index->record("IMG_1.JPG", stampFor(1), at(1));
    index->finishCompleteWalk();
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_));
}

TEST_F(MetadataIndexTest, ReplacesADatabaseThatIsNotAValidIndex) {
  using Damage = std::function<void(const std::filesystem::path&)>;
  std::vector<std::pair<const char*, Damage>> damages = {
      {"garbage", [](const auto& file) { writeFile(file, std::string(5000, '\x5a')); }},
      {"truncated",
       [](const auto& file) {
         std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
       }},
      {"garbage header",
       [](const auto& file) {
         std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
         out.write("not a database!!", 16);
       }},
      {"damaged page",
       [](const auto& file) {
         // Opens cleanly; the damage shows when the walk reaches that part of the index.
         std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
         out.seekp(static_cast<std::streamoff>(std::filesystem::file_size(file) / 2 / 4096 * 4096));
         out << std::string(4096, '\xa5');
       }},
      {"other schema",
       [](const auto& file) {
         std::filesystem::remove(file);
         sqlite3* db = nullptr;
         sqlite3_open(file.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE files(x); PRAGMA user_version=99;", nullptr, nullptr,
                      nullptr);
         sqlite3_close(db);
       }},
  };
  // An index of the first version, whose dates without a zone were instants worked out in the zone
  // of the run that read them: it must not be used by a run in another zone.
  const std::string root = indexedLibraryRoot(root_).native();
  damages.emplace_back("first version", [root](const std::filesystem::path& file) {
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const std::string sql =
        "PRAGMA application_id=1262832713; PRAGMA user_version=1;"
        "CREATE TABLE library(root BLOB NOT NULL); INSERT INTO library VALUES('" +
        root +
        "');"
        "CREATE TABLE files(dir BLOB NOT NULL, name BLOB NOT NULL, size INTEGER NOT NULL,"
        " mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, inode INTEGER NOT NULL,"
        " capture_us INTEGER, PRIMARY KEY(dir, name)) WITHOUT ROWID;";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  });
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(cache_);
    {
      auto index = openIndex();
      recordMany(*index, 3000);
    }
    damage(databasePath());
    auto output = scratch_ / "output";
    int status = runInChild(
        [&] {
          auto index = openIndex();
          // Whatever survives must be right; the rest reads again.
          for (int i = 0; i < 3000; ++i) {
            Lookup found = index->lookup(pathFor(i), stampFor(i));
            if (found.isKnown() && found != hit(at(i * 1000))) return false;
            index->record(pathFor(i), stampFor(i), at(i * 1000));
          }
          index->finishCompleteWalk();
          return index->usable();
        },
        output);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFileBytes(output), "");
    // Damage found midway loses what the run recorded before it; the next run reads that again.
    {
      auto index = openIndex();
      for (int i = 0; i < 3000; ++i) {
        if (!index->lookup(pathFor(i), stampFor(i)).isKnown()) {
          index->record(pathFor(i), stampFor(i), at(i * 1000));
        }
      }
      index->finishCompleteWalk();
    }
    auto index = openIndex();
    int misses = 0;
    for (int i = 0; i < 3000; ++i) {
      misses += index->lookup(pathFor(i), stampFor(i)) != hit(at(i * 1000));
    }
    EXPECT_EQ(misses, 0);
  }
}

TEST_F(MetadataIndexTest, LeavesTheIndexOfAnotherLibraryAlone) {
  auto otherRoot = scratch_ / "Other";
  std::filesystem::create_directories(otherRoot);
  {
    auto index = MetadataIndex::open(otherRoot, cache_);
    index->record("IMG_1.JPG", stampFor(1), at(1));
  }
  // As if both roots' names hashed alike.
  std::filesystem::rename(cache_ / metadataIndexFileName(indexedLibraryRoot(otherRoot)),
                          databasePath());
  {
    auto index = openIndex();
    EXPECT_FALSE(index->usable());
    EXPECT_EQ(index->lookup("IMG_1.JPG", stampFor(1)), miss());
    index->finishCompleteWalk();
  }
  std::filesystem::rename(databasePath(),
                          cache_ / metadataIndexFileName(indexedLibraryRoot(otherRoot)));
  EXPECT_EQ(MetadataIndex::open(otherRoot, cache_)->lookup("IMG_1.JPG", stampFor(1)), hit(at(1)));
}

TEST_F(MetadataIndexTest, ReadOnlyCacheGivesNoCachingAndNoOutput) {
  {
    auto index = openIndex();
    recordMany(*index, 200);
  }
  // A read-only database file in a writable folder, then a read-only folder without a database.
  const std::vector<std::function<void()>> setups = {
      [&] {
        std::filesystem::permissions(databasePath(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
      },
      [&] {
        std::filesystem::remove_all(cache_);
        std::filesystem::create_directories(cache_);
        std::filesystem::permissions(
            cache_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                        std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
      },
  };
  std::filesystem::permissions(cache_, std::filesystem::perms::all);
  std::filesystem::permissions(cache_.parent_path(), std::filesystem::perms::all);
  for (std::size_t i = 0; i < setups.size(); ++i) {
    SCOPED_TRACE(i);
    setups[i]();
    auto output = scratch_ / "output";
    int status = runInChild(
        [&] {
          auto index = openIndex();
          bool allMissed = true;
          for (int j = 0; j < 200; ++j) {
            allMissed = allMissed && !index->lookup(pathFor(j), stampFor(j)).isKnown();
            index->record(pathFor(j), stampFor(j + 1), at(j));
          }
          index->finishCompleteWalk();
          return allMissed && !index->usable();
        },
        output, true);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFileBytes(output), "");
  }
}

TEST_F(MetadataIndexTest, SomethingOtherThanAFileInItsPlaceGivesNoCaching) {
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>>
      setups = {
          {"folder", [](const auto& path) { std::filesystem::create_directories(path / "x"); }},
          {"fifo", [](const auto& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      };
  for (const auto& [name, setup] : setups) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(cache_);
    std::filesystem::create_directories(cache_);
    setup(databasePath());
    auto output = scratch_ / "output";
    int status = runInChild(
        [&] {
          alarm(30);  // a blocked read fails the test instead of hanging it
          auto index = openIndex();
          index->record("IMG_1.JPG", stampFor(1), at(1));
          bool missed = !index->lookup("IMG_1.JPG", stampFor(1)).isKnown();
          index->finishCompleteWalk();
          return missed && !index->usable();
        },
        output);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFileBytes(output), "");
  }
}

TEST_F(MetadataIndexTest, TwoConnectionsAtOnceBothKeepTheirRecords) {
  auto first = openIndex();
  auto second = openIndex();
  for (int i = 0; i < 2000; ++i) {
    first->record(pathFor(i), stampFor(i), at(i * 1000));
    second->record(pathFor(i, 100), stampFor(i), at(i * 1000));
    // Each sees what the other has written once it was flushed, and nothing wrong before.
    Lookup seen = second->lookup(pathFor(i / 2), stampFor(i / 2));
    if (seen.isKnown()) {
      ASSERT_EQ(seen, hit(at(i / 2 * 1000)));
    }
  }
  first.reset();
  second.reset();
  auto index = openIndex();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(index->lookup(pathFor(i), stampFor(i)), hit(at(i * 1000)));
  }
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(index->lookup(pathFor(i, 100), stampFor(i)), hit(at(i * 1000)));
  }
}

TEST_F(MetadataIndexTest, TwoProcessesAtOnceBothKeepTheirRecords) {
  {
    auto index = openIndex();  // both start from an existing index
    index->record("IMG_0.JPG", stampFor(0), at(0));
  }
  auto output = scratch_ / "output";
  // Forked while no index is open, since an SQLite connection must not be carried into a child
  // process; each side opens its own.
  pid_t writer = fork();
  if (writer == 0) {
    auto index = openIndex();
    recordMany(*index, 5000, 100);
    // Closed by hand because _exit runs no destructors, and the last batch would be lost.
    index.reset();
    _exit(0);
  }
  {
    auto index = openIndex();
    recordMany(*index, 5000);
  }
  int status = 0;
  // The check may start only when the child has closed its index too; the parent closed its own at
  // the end of the scope above.
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto index = openIndex();
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(index->lookup(pathFor(i), stampFor(i)), hit(at(i * 1000)));
  }
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(index->lookup(pathFor(i, 100), stampFor(i)), hit(at(i * 1000)));
  }
}

TEST_F(MetadataIndexTest, AFullDiskKeepsAnswersRightAndTheDatabaseConsistent) {
  {
    auto index = openIndex();
    recordMany(*index, 100);
  }
  auto output = scratch_ / "output";
  int status = runInChild(
      [&] {
        // Files may grow only a little: writes fail as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        auto limit = static_cast<rlim_t>(std::filesystem::file_size(databasePath()) + 8192);
        rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return false;
        auto index = openIndex();
        for (int i = 0; i < 20000; ++i) index->record(pathFor(i), stampFor(i), at(i * 1000 + 1));
        for (int i = 0; i < 20000; ++i) {
          Lookup found = index->lookup(pathFor(i), stampFor(i));
          if (found.isKnown() && found != hit(at(i * 1000 + 1)) && found != hit(at(i * 1000)))
            return false;
        }
        index->finishCompleteWalk();
        return true;
      },
      output);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFileBytes(output), "");
  auto index = openIndex();
  ASSERT_TRUE(index->usable());
  int lost = 0;
  for (int i = 0; i < 20000; ++i) {
    Lookup found = index->lookup(pathFor(i), stampFor(i));
    if (i < 100) {
      ASSERT_TRUE(found == hit(at(i * 1000)) || found == hit(at(i * 1000 + 1))) << i;
    } else if (found.isKnown()) {
      ASSERT_EQ(found, hit(at(i * 1000 + 1))) << i;
    } else {
      ++lost;
    }
  }
  EXPECT_GT(lost, 0) << "the file size limit never took effect";
}

TEST_F(MetadataIndexTest, AKilledRunLeavesAConsistentDatabase) {
  {
    auto index = openIndex();
    recordMany(*index, 1000);
  }
  auto output = scratch_ / "output";
  int status = runInChild(
      [&] {
        auto index = openIndex();
        recordMany(*index, 5000, 50);
        raise(SIGKILL);
        return true;
      },
      output);
  EXPECT_EQ(status, 128 + SIGKILL);
  auto index = openIndex();
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(index->lookup(pathFor(i), stampFor(i)), hit(at(i * 1000)));
  int kept = 0;
  for (int i = 0; i < 5000; ++i) {
    Lookup found = index->lookup(pathFor(i, 50), stampFor(i));
    if (found.isKnown()) {
      ASSERT_EQ(found, hit(at(i * 1000)));
      ++kept;
    }
  }
  // Whole batches were committed before the kill; the last one is lost.
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 5000);
}

}  // namespace
}  // namespace kel::folderlib::index
