// The capture-date index kept in the cache folder, end to end: runs at once, a killed run, a full
// disk, a read-only or corrupt index and stale entries. In every case list prints exactly what a
// run without any index prints, succeeds, and says nothing about the index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"
#include "tests/support/mount_guard.h"

namespace kel::testing {
namespace {

const std::string kSqliteHeader("SQLite format 3\0", 16);

// What list prints with no index at all, and the index such a run leaves behind.
struct Reference {
  std::string out;
  std::vector<std::string> index;  // see databaseDump
  std::uintmax_t indexBytes = 0;
};

// Bytes outside printable ASCII as \xHH, so that failures print readably.
std::string escaped(const char* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    }
  }
  return text;
}

// The integrity check's verdict, the header's version fields, and every row of every table,
// sorted: two databases holding the same entries give the same dump, whatever their history.
std::vector<std::string> databaseDump(const std::filesystem::path& file) {
  std::vector<std::string> dump;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    dump.push_back("cannot open: " + std::string(sqlite3_errmsg(db)));
    sqlite3_close(db);
    return dump;
  }
  auto query = [&](const std::string& sql, const std::string& prefix) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string row = prefix;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) row += " | ";
        if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
          row += "NULL";
        } else if (sqlite3_column_type(statement, i) == SQLITE_INTEGER) {
          row += std::to_string(sqlite3_column_int64(statement, i));
        } else {
          const int size = sqlite3_column_bytes(statement, i);
          const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
          if (size > 0) row += escaped(bytes, static_cast<std::size_t>(size));
        }
      }
      rows.push_back(std::move(row));
      rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) rows.push_back(prefix + "error: " + sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    dump.insert(dump.end(), rows.begin(), rows.end());
    return rows;
  };
  query("PRAGMA integrity_check", "integrity: ");
  query("PRAGMA application_id", "application_id: ");
  query("PRAGMA user_version", "user_version: ");
  for (const auto& row : query("SELECT name FROM sqlite_master WHERE type = 'table'", "")) {
    // Since when a folder stands at its path is what an index learns over runs: a new one knows
    // only the folder's change time.
    query(row == "folders" ? "SELECT path, device, inode, born_ns FROM folders"
                           : "SELECT * FROM \"" + row + "\"",
          row + ": ");
  }
  sqlite3_close(db);
  return dump;
}

// The database file in a cache folder (beside it may lie its journal files).
std::optional<std::filesystem::path> indexFileIn(const std::filesystem::path& cacheFolder) {
  for (const auto& name : sortedEntryNames(cacheFolder)) {
    if (name.size() > 7 && name.ends_with(".sqlite")) return cacheFolder / name;
  }
  return std::nullopt;
}

// Every file of a folder with its content.
std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> snapshot;
  for (const auto& name : sortedEntryNames(folder)) snapshot[name] = readFileBytes(folder / name);
  return snapshot;
}

::testing::AssertionResult listsReference(const ProcessResult& result, const Reference& reference) {
  if (result.exitStatus != 0) {
    return ::testing::AssertionFailure() << "exit status " << result.exitStatus << ", signal "
                                         << result.signal << ", stderr: " << result.err;
  }
  if (!result.err.empty()) return ::testing::AssertionFailure() << "stderr: " << result.err;
  if (result.out == reference.out) return ::testing::AssertionSuccess();
  const auto got = linesOf(result.out);
  const auto want = linesOf(reference.out);
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure()
         << got.size() << " lines for " << want.size() << ", first difference at line " << i + 1
         << ":\n  got:  " << (i < got.size() ? got[i] : "(none)")
         << "\n  want: " << (i < want.size() ? want[i] : "(none)");
}

::testing::AssertionResult sameEntries(const std::vector<std::string>& got,
                                       const std::vector<std::string>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure()
         << got.size() << " rows for " << want.size() << ", first difference at row " << i + 1
         << ":\n  got:  " << (i < got.size() ? got[i] : "(none)")
         << "\n  want: " << (i < want.size() ? want[i] : "(none)");
}

// Fills a file system until nothing more fits.
void fillUp(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(error, ENOSPC);
}

// The state of the index a case starts from.
enum class Start { noIndex, fullIndex, outdatedIndex };

struct StartCase {
  const char* name;
  Start start;
};

const StartCase kStarts[] = {{"no index", Start::noIndex},
                             {"full index", Start::fullIndex},
                             {"index older than the files", Start::outdatedIndex}};

class IndexE2e : public ::testing::Test {
 protected:
  std::filesystem::path cacheFolder() const { return library_.home() / ".cache/kel-photos"; }

  // Adds `count` small photos, one asset each, in five folders; some need the full readers,
  // some have no date at all.
  void addCopies(int count) {
    static const char* const kFolders[] = {"bulk/a", "bulk/b", "bulk/c", "bulk/d", "bulk/e"};
    for (int i = 0; i < count; ++i) {
      const char* sample = i % 50 == 0    ? "photo.png"
                           : i % 50 == 25 ? "photo.heic"
                           : i % 7 == 0   ? "no-exif.jpg"
                           : i % 3 == 0   ? "Sigma.jpg"
                                          : "Apple.jpg";
      const std::string extension = std::filesystem::path(sample).extension().string();
      char name[64];
      std::snprintf(name, sizeof name, "%s/IMG_%05d%s", kFolders[i * 5 / count], i,
                    extension.c_str());
      added_.push_back(library_.addSample(sample, name));
    }
    current_.reset();
  }

  // Changes the files of one folder after the index has seen them: new content with another
  // capture date for some JPEGs, only a new modification time for the other files.
  void outdateFiles() {
    int changed = 0;
    for (const auto& file : added_) {
      if (file.parent_path().filename() != "b") continue;
      if (++changed % 3 == 0 && file.extension() == ".jpg") {
        std::filesystem::copy_file(sampleFile("Canon1DmkIII.jpg"), file,
                                   std::filesystem::copy_options::overwrite_existing);
      } else {
        setModificationTime(file, 1262304000000 + changed);  // 2010-01-01
      }
    }
    ASSERT_GT(changed, 0);
    current_.reset();
  }

  // A run of list with a cache folder of its own, so that no index exists for it.
  Reference reference() {
    const auto cacheHome = library_.scratch() / ("reference-" + std::to_string(++references_));
    ProcessOptions options;
    options.environment = toolEnvironment(library_.root(), library_.home());
    (*options.environment)["XDG_CACHE_HOME"] = cacheHome.string();
    const auto result = runProcess({kelBinary().string(), "list"}, options);
    Reference reference;
    reference.out = result.out;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(linesOf(result.out).size(), library_.expected().size() + added_.size());
    const auto index = indexFileIn(cacheHome / "kel-photos");
    EXPECT_TRUE(index);
    if (index) {
      reference.index = databaseDump(*index);
      reference.indexBytes = std::filesystem::file_size(*index);
      EXPECT_EQ(reference.index.front(), "integrity: ok");
      EXPECT_GT(reference.index.size(), added_.size());
    }
    std::filesystem::remove_all(cacheHome);
    return reference;
  }

  // The reference for the files as addCopies and outdateFiles left them, made once for them.
  const Reference& currentReference() {
    if (!current_) current_ = reference();
    return *current_;
  }

  ProcessResult list() const { return library_.run({"list"}); }

  // No index at all, or one that knows every file (a run makes it or fills it in), whose files
  // then change for an outdated start.
  void prepare(Start start) {
    if (start == Start::noIndex) {
      std::filesystem::remove_all(cacheFolder());
      return;
    }
    const auto built = list();
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    ASSERT_TRUE(indexFileIn(cacheFolder()));
    if (start == Start::outdatedIndex) outdateFiles();
  }

  // The index in the cache folder now answers as a fresh one would and holds the same entries.
  void expectWorkingIndex(const Reference& reference) {
    EXPECT_TRUE(listsReference(list(), reference));
    const auto index = indexFileIn(cacheFolder());
    ASSERT_TRUE(index);
    EXPECT_TRUE(sameEntries(databaseDump(*index), reference.index));
  }

  SampleLibrary library_;
  std::vector<std::filesystem::path> added_;  // files added to the sample library, one asset each
  int references_ = 0;
  std::optional<Reference> current_;
};

TEST_F(IndexE2e, RunsAtOnceAllGiveTheAnswerWithoutAnIndex) {
  addCopies(600);
  constexpr int kRuns = 4;
  for (const auto& [name, start] : kStarts) {
    SCOPED_TRACE(name);
    prepare(start);
    const Reference expected = currentReference();
    std::vector<ProcessResult> results(kRuns);
    {
      std::latch ready(kRuns);
      std::vector<std::jthread> runs;
      for (auto& result : results) {
        runs.emplace_back([&] {
          ready.arrive_and_wait();
          try {
            result = list();
          } catch (const std::exception& error) {
            result.err = error.what();
          }
        });
      }
    }
    for (const auto& result : results) EXPECT_TRUE(listsReference(result, expected));
    expectWorkingIndex(expected);
  }
}

TEST_F(IndexE2e, AKilledRunLeavesAnIndexTheNextRunsCanUse) {
  // The run cannot finish: it blocks once the unread output fills the pipe (64 KiB, some 400
  // lines). 1150 lines are past the first batch of index writes.
  addCopies(1600);
  const struct {
    const char* name;
    Start start;
    std::size_t linesBeforeKill;
  } cases[] = {{"no index, killed at once", Start::noIndex, 1},
               {"no index, killed after a batch of writes", Start::noIndex, 1150},
               {"index older than the files, killed midway", Start::outdatedIndex, 1150}};
  for (const auto& [name, start, linesBeforeKill] : cases) {
    SCOPED_TRACE(name);
    prepare(start);
    const Reference expected = currentReference();
    const auto expectedLines = linesOf(expected.out);
    ProcessOptions options;
    options.environment = toolEnvironment(library_.root(), library_.home());
    StartedProcess run({kelBinary().string(), "list"}, options);
    for (std::size_t i = 0; i < linesBeforeKill; ++i) {
      const auto line = run.readLine();
      ASSERT_TRUE(line) << "the run ended after " << i << " lines";
      ASSERT_EQ(*line, expectedLines[i]);
    }
    run.kill(SIGKILL);
    const auto killed = run.wait();
    EXPECT_EQ(killed.signal, SIGKILL) << "the run finished before it was killed";

    if (const auto index = indexFileIn(cacheFolder())) {
      EXPECT_EQ(readFileBytes(*index).substr(0, kSqliteHeader.size()), kSqliteHeader);
    }
    EXPECT_TRUE(listsReference(list(), expected));
    expectWorkingIndex(expected);
  }
}

TEST_F(IndexE2e, AFullDiskUnderTheCacheFolderCostsOnlyTime) {
  addCopies(1200);
  const auto cacheHome = library_.home() / ".cache";
  {
    // Too small for the index of this library from the start.
    constexpr std::size_t kTiny = 64 * 1024;
    auto mount = MountGuard::tmpfs(cacheHome, kTiny);
    if (!mount) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root with mount rights)";
    const Reference expected = currentReference();
    ASSERT_GT(expected.indexBytes, kTiny);
    EXPECT_TRUE(listsReference(list(), expected));
    EXPECT_TRUE(listsReference(list(), expected));
    // With room again, the index left behind is filled in.
    ASSERT_TRUE(mount->resize(8 << 20));
    expectWorkingIndex(expected);
  }
  {
    // A full index, then the disk fills up and files change: the run cannot record them.
    auto mount = MountGuard::tmpfs(cacheHome, 8 << 20);
    ASSERT_TRUE(mount);
    const auto built = list();
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    fillUp(cacheHome / "filler");
    outdateFiles();
    const Reference expected = currentReference();
    ASSERT_NE(expected.out, built.out);
    EXPECT_TRUE(listsReference(list(), expected));
    EXPECT_TRUE(listsReference(list(), expected));
    std::filesystem::remove(cacheHome / "filler");
    expectWorkingIndex(expected);
  }
}

TEST_F(IndexE2e, AReadOnlyIndexIsLeftAsItIs) {
  addCopies(300);
  for (const auto& [name, start] : kStarts) {
    SCOPED_TRACE(name);
    prepare(start);
    std::filesystem::create_directories(cacheFolder());
    const Reference expected = currentReference();
    const auto before = folderSnapshot(cacheFolder());
    {
      auto readOnly = MountGuard::readOnlyBind(cacheFolder());
      if (!readOnly) GTEST_SKIP() << "cannot make a read-only bind mount here (needs root)";
      EXPECT_TRUE(listsReference(list(), expected));
      EXPECT_EQ(folderSnapshot(cacheFolder()), before);
    }
    expectWorkingIndex(expected);
  }
}

void overwrite(const std::filesystem::path& file, std::uintmax_t offset, std::uintmax_t count) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  std::uint32_t state = 12345;
  for (std::uintmax_t i = 0; i < count; ++i) {
    state = state * 1103515245 + 12345;
    out.put(static_cast<char>(state >> 24));
  }
  ASSERT_TRUE(out.good()) << file;
}

TEST_F(IndexE2e, ACorruptIndexIsReplacedByAWorkingOne) {
  addCopies(600);
  using Damage = std::function<void(const std::filesystem::path&)>;
  const std::pair<const char*, Damage> damages[] = {
      {"garbage over the whole file",
       [](const auto& file) { overwrite(file, 0, std::filesystem::file_size(file)); }},
      {"header intact, every page after it garbage",
       [](const auto& file) { overwrite(file, 100, std::filesystem::file_size(file) - 100); }},
      {"one page in the middle garbage",
       [](const auto& file) {
         overwrite(file, std::filesystem::file_size(file) / 2 / 4096 * 4096, 4096);
       }},
      {"cut in half",
       [](const auto& file) {
         std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
       }},
      {"empty", [](const auto& file) { std::filesystem::resize_file(file, 0); }},
      {"a database of another shape",
       [](const auto& file) {
         std::filesystem::remove(file);
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db,
                                "CREATE TABLE files(path TEXT PRIMARY KEY, taken TEXT);"
                                "INSERT INTO files VALUES('bulk/a/IMG_00001.jpg', '1999-01-01');",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  const Reference expected = currentReference();
  prepare(Start::fullIndex);
  const auto index = indexFileIn(cacheFolder());
  ASSERT_TRUE(index);
  // No journal beside it that could hide the damage.
  ASSERT_EQ(sortedEntryNames(cacheFolder()), std::vector<std::string>{index->filename().string()});
  const std::string fullIndex = readFileBytes(*index);
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(cacheFolder());
    std::filesystem::create_directories(cacheFolder());
    std::ofstream(*index, std::ios::binary) << fullIndex;
    ASSERT_EQ(std::filesystem::file_size(*index), fullIndex.size());
    damage(*index);
    EXPECT_TRUE(listsReference(list(), expected));
    EXPECT_EQ(readFileBytes(*index).substr(0, kSqliteHeader.size()), kSqliteHeader);
    expectWorkingIndex(expected);
  }
}

// The date bytes of a photo changed in place: same size, same name; with `sameInode` the file
// is rewritten, otherwise replaced by a renamed copy. The modification time is put back.
void redateKeepingSizeAndTime(const std::filesystem::path& file, bool sameInode) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string bytes = readFileBytes(file);
  int patched = 0;
  for (auto at = bytes.find("2016:09:28"); at != std::string::npos;
       at = bytes.find("2016:09:28", at)) {
    bytes.replace(at, 4, "2011");
    ++patched;
  }
  ASSERT_GT(patched, 0);
  const auto target = sameInode ? file : file.parent_path() / "redated.tmp";
  {
    std::fstream out(target, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
  }
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  if (!sameInode) std::filesystem::rename(target, file);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino == before.st_ino, sameInode);
}

TEST_F(IndexE2e, AFileReplacedUnderTheSameNameIsReadAgain) {
  const auto clip = library_.root() / "clip.mp4";
  setModificationTime(clip, 1400000000123);
  added_.push_back(library_.addSample("Apple.jpg", "same/rewritten.jpg"));
  added_.push_back(library_.addSample("Apple.jpg", "same/renamed.jpg"));
  const auto first = list();
  ASSERT_EQ(first.exitStatus, 0) << first.err;

  // Another sample with the same name and modification time: only size, ctime and inode tell.
  const struct {
    const char* file;
    const char* sample;
  } replacements[] = {{"caf\xe9.jpg", "Apple.jpg"},
                      {"clip.mp4", "small_video.mp4"},
                      {"2024/03/IMG_5195.HEIC", "photo.heic"}};
  for (const auto& [file, sample] : replacements) {
    const auto path = library_.root() / file;
    const auto modified = std::filesystem::last_write_time(path);
    std::filesystem::copy_file(samplesDir() / sample, path,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(path, modified);
  }
  // The file renamed into place first: the folder's change then comes before the other file's,
  // and a run without the index, which takes a folder's change as its arrival, lists the same
  // modified times.
  redateKeepingSizeAndTime(library_.root() / "same/renamed.jpg", false);
  redateKeepingSizeAndTime(library_.root() / "same/rewritten.jpg", true);

  const Reference expected = reference();
  const auto listed = list();
  EXPECT_TRUE(listsReference(listed, expected));
  std::map<std::string, std::string> created;
  for (const auto& line : linesOf(listed.out)) {
    const auto record = parseJsonObject(line);
    ASSERT_TRUE(record) << line;
    created[record->at("id")] = record->at("created");
  }
  EXPECT_EQ(created["caf\xF4\x8F\xBB\xA9/0"], "2016-09-28T18:18:05.813Z");
  EXPECT_EQ(created["clip/0"], formatTimestamp(Millis(std::chrono::milliseconds(1400000000123))));
  EXPECT_EQ(created["2024/03/IMG_5195/0"], "2019-05-26T10:33:20.009Z");
  EXPECT_EQ(created["2024/03/IMG_5195/1"], "2019-05-26T10:33:20.009Z");
  EXPECT_EQ(created["same/rewritten/0"], "2011-09-28T18:18:05.813Z");
  EXPECT_EQ(created["same/renamed/0"], "2011-09-28T18:18:05.813Z");
  expectWorkingIndex(expected);
}

// Dates without a zone are local time of the run that shows them. An index made in one zone must
// give in another exactly what a fresh read gives there, and a fresh read there must differ from
// the first zone's listing wherever the library holds such dates.
TEST_F(IndexE2e, AnIndexMadeInOneTimeZoneListsAsAFreshRunInAnother) {
  // Every sample file as an asset of its own: dates with and without a zone, photos and videos,
  // files read in the tool's own process and by the reader processes.
  for (const auto& name : sortedEntryNames(samplesDir())) {
    if (name == "README.md" || name == "oracle.jsonl") continue;
    added_.push_back(library_.addSample(name, "zones/" + name));
  }
  auto listIn = [&](const char* zone, const std::filesystem::path& cacheHome) {
    ProcessOptions options;
    options.environment = toolEnvironment(library_.root(), library_.home());
    (*options.environment)["TZ"] = zone;
    (*options.environment)["XDG_CACHE_HOME"] = cacheHome.string();
    return runProcess({kelBinary().string(), "list"}, options);
  };
  const struct {
    const char* madeIn;
    const char* listedIn;
  } cases[] = {{"UTC", "Asia/Tokyo"}, {"Asia/Tokyo", "America/New_York"}};
  for (const auto& [madeIn, listedIn] : cases) {
    SCOPED_TRACE(std::string(madeIn) + " then " + listedIn);
    const auto cacheHome = library_.scratch() / ("made-in-" + std::string(madeIn));
    const auto first = listIn(madeIn, cacheHome);
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ASSERT_TRUE(indexFileIn(cacheHome / "kel-photos"));

    const auto freshHome = library_.scratch() / ("fresh-in-" + std::string(listedIn));
    Reference fresh;
    fresh.out = listIn(listedIn, freshHome).out;
    std::filesystem::remove_all(freshHome);
    EXPECT_NE(fresh.out, first.out) << "the library holds dates without a zone";
    EXPECT_TRUE(listsReference(listIn(listedIn, cacheHome), fresh));
    // And back: the index the second run used still gives the first zone's listing.
    EXPECT_TRUE(listsReference(listIn(madeIn, cacheHome), Reference{first.out, {}, 0}));
  }
}

}  // namespace
}  // namespace kel::testing
