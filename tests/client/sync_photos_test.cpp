// Runs the example backup client examples/sync-photos against the real binary on folder
// libraries built in a temporary directory, and checks the backup it leaves behind.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The temporary stream closes at the end of its statement, so the bytes are on disk before a child
// process starts. An existing file is truncated, which lets tests call this again to edit a photo.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string sample(const std::string& name) {
  const fs::path path = sourceDir() / ".." / "shared" / "samples" / name;
  if (!fs::is_regular_file(path)) throw std::runtime_error("missing sample " + path.string());
  return readFileBytes(path);
}

// Milliseconds since the epoch of a timestamp in the tool's form, 2024-03-01T12:00:00.000Z.
std::chrono::milliseconds parseTimestamp(const std::string& text) {
  // Each d stands for one digit and every other character must match exactly, 24 in all. Comparing
  // sizes first keeps text[i] in range, and the check as a whole means the stoi calls below see
  // nothing but digits.
  const std::string form = "dddd-dd-ddTdd:dd:dd.dddZ";
  bool matches = text.size() == form.size();
  for (std::size_t i = 0; matches && i < form.size(); ++i) {
    matches = form[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == form[i];
  }
  if (!matches) throw std::runtime_error("not a timestamp: " + text);
  const auto number = [&text](std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
  };
  using namespace std::chrono;
  // Starting from a year fixes the order as year, month, day for the plain integers that follow.
  // The offsets count from the first character: the month is at 5, the day at 8.
  const sys_days day = year{number(0, 4)} / number(5, 2) / number(8, 2);
  // For example, 1970-01-02T00:00:01.500Z gives 86,400,000 + 1,000 + 500 = 86,401,500 ms.
  return duration_cast<milliseconds>(day.time_since_epoch()) + hours{number(11, 2)} +
         minutes{number(14, 2)} + seconds{number(17, 2)} + milliseconds{number(20, 3)};
}

// Cut to whole milliseconds, the resolution of the recorded state, so the two can be compared
// directly. With finer units, a state written in the same millisecond as an earlier reading could
// seem to lie before it.
std::chrono::milliseconds nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
}

// The "saved <path>" lines of a run, in order.
std::vector<std::string> savedLines(const std::string& out) {
  std::vector<std::string> saved;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match only at the start of the line, so a summary
    // such as "6 files saved, 0 failed" is not taken for a path. A name containing a newline would
    // be cut at its first line, so tests with such names compare backupFiles() instead.
    if (line.rfind("saved ", 0) == 0) saved.push_back(line.substr(6));
  }
  return saved;
}

// Gives each test its own library, backup and state file side by side under one temporary
// directory. A test fills the library with add(), calls sync() one or more times, and compares
// what is left on disk. The backup and state persist between the calls within a test, which is
// what makes the second call an incremental run.
class SyncPhotosTest : public ::testing::Test {
 protected:
  fs::path library() const { return tmp_.path() / "Pictures"; }
  fs::path backup() const { return tmp_.path() / "backup"; }
  fs::path stateFile() const { return tmp_.path() / "state" / "sync.last"; }

  void add(const fs::path& relative, const std::string& bytes) {
    writeFile(library() / relative, bytes);
  }

  // Runs sync-photos with the given options before the backup folder; the library and the
  // kel-photos program can be replaced.
  ProcessResult sync(const std::vector<std::string>& options = {"--overlap", "0"},
                     std::optional<fs::path> kel = std::nullopt,
                     std::optional<fs::path> pictures = std::nullopt) {
    auto env = toolEnvironment(pictures.value_or(library()), tmp_.path() / "home");
    // Names the program the client calls for listing and exporting, so a test can put a wrapper
    // script in front of the real binary.
    env["KEL_PHOTOS"] = kel.value_or(kelBinary()).string();
    std::vector<std::string> argv = {(sourceDir() / "examples" / "sync-photos").string(), "--state",
                                     stateFile().string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(backup().string());
    ProcessOptions processOptions;
    processOptions.environment = env;
    // Commands that create files by relative path leave them in tmp_, which is where the test with
    // odd names looks for "pwned".
    processOptions.workingDirectory = tmp_.path();
    return runProcess(argv, processOptions);
  }

  // Every file of the backup except its own bookkeeping, by path relative to the backup.
  std::map<std::string, std::string> backupFiles() const {
    std::map<std::string, std::string> files;
    // A run that stops early may never create the folder, and iterating a missing directory
    // throws, so no folder counts as no files.
    if (!fs::exists(backup())) return files;
    for (const auto& entry : fs::recursive_directory_iterator(backup())) {
      const std::string relative = fs::relative(entry.path(), backup()).string();
      // Just the index at the top of the backup is left out. Any other stray file, such as a
      // half-written copy, stays in the map and makes a comparison with the expected files fail.
      if (entry.is_regular_file() && relative != ".sync-photos-index") {
        files[relative] = readFileBytes(entry.path());
      }
    }
    return files;
  }

  // Tells a replaced file from an untouched one: moving a new file over a name changes the inode,
  // while leaving the old file there keeps it. Returns 0 if the file cannot be examined.
  ino_t inode(const std::string& relative) const {
    struct stat st {};
    if (::stat((backup() / relative).c_str(), &st) != 0) return 0;
    return st.st_ino;
  }

  std::string state() const {
    std::string text = readFileBytes(stateFile());
    // Drops a single trailing newline, since parseTimestamp accepts exactly 24 characters.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  TempDir tmp_;
};

// A library whose capture months are known: Exif dates without zone (read as UTC, since the
// tool runs with TZ=UTC), one QuickTime date, and one photo without any date, which falls back
// to its modification time. Two different files named IMG_0001.jpg share a month.
class SyncPhotosLibraryTest : public SyncPhotosTest {
 protected:
  void SetUp() override {
    add("IMG_0001.jpg", sample("Apple.jpg"));
    add("trip/Canon1DmkIII.jpg", sample("Canon1DmkIII.jpg"));
    add("family/ship.jpg", sample("ship.jpg"));
    // Bytes added after the image leave its Exif date as it was, so this file has the same name
    // and month as the first but different contents.
    add("other/IMG_0001.jpg", sample("Apple.jpg") + "another shot");
    add("clips/quicktime-jpeg.mov", sample("quicktime-jpeg.mov"));
    add("no-exif.jpg", sample("no-exif.jpg"));
    // Noon in the middle of the month stays in June 2010 whatever zone is applied.
    const std::chrono::sys_seconds june2010 =
        std::chrono::sys_days{std::chrono::year{2010} / 6 / 15} + std::chrono::hours{12};
    // Must come after add(), since writing the file sets its modification time to now. The
    // conversion is needed because the file clock may count from another epoch than the system
    // clock.
    fs::last_write_time(library() / "no-exif.jpg", std::chrono::file_clock::from_sys(june2010));
  }

  // Reads the library at the time of the call, so after an edit it expects the edited bytes. The
  // month folders and the " (2)" suffix are fixed here.
  std::map<std::string, std::string> expectedBackup() const {
    return {
        {"2016/09/IMG_0001.jpg", readFileBytes(library() / "IMG_0001.jpg")},
        {"2016/09/IMG_0001 (2).jpg", readFileBytes(library() / "other/IMG_0001.jpg")},
        {"2007/02/Canon1DmkIII.jpg", readFileBytes(library() / "trip/Canon1DmkIII.jpg")},
        {"2019/05/ship.jpg", readFileBytes(library() / "family/ship.jpg")},
        {"2003/06/quicktime-jpeg.mov", readFileBytes(library() / "clips/quicktime-jpeg.mov")},
        {"2010/06/no-exif.jpg", readFileBytes(library() / "no-exif.jpg")},
    };
  }
};

TEST_F(SyncPhotosLibraryTest, FirstRunCopiesEveryFileIntoItsCaptureMonth) {
  const auto before = nowMs();
  const ProcessResult run = sync();
  const auto after = nowMs();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(backupFiles(), expectedBackup());
  EXPECT_THAT(run.out, HasSubstr("6 files saved, 0 failed"));
  EXPECT_THAT(run.err, IsEmpty());
  // The state is the start of the run, taken before the listing, in the tool's own form.
  const auto next = parseTimestamp(state());
  EXPECT_GE(next, before);
  EXPECT_LE(next, after);
}

TEST_F(SyncPhotosLibraryTest, DefaultOverlapRecordsAStartTwoSecondsEarly) {
  const auto before = nowMs();
  // The empty list replaces the default argument, so no --overlap is passed and the client's own
  // default applies. A run started at 12:00:05.000 should record 12:00:03.000.
  const ProcessResult run = sync({});
  const auto after = nowMs();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const auto next = parseTimestamp(state());
  EXPECT_GE(next, before - std::chrono::seconds{2});
  EXPECT_LE(next, after - std::chrono::seconds{2});
}

TEST_F(SyncPhotosLibraryTest, LaterRunsCopyOnlyWhatChanged) {
  ASSERT_EQ(sync().exitStatus, 0);
  std::map<std::string, ino_t> inodes;
  // Taken before the edits, to tell afterwards which copies the second run touched.
  for (const auto& [path, bytes] : backupFiles()) inodes[path] = inode(path);

  add("family/ship.jpg", sample("ship.jpg") + "edited");
  add("Sigma.jpg", sample("Sigma.jpg"));
  const ProcessResult second = sync();

  ASSERT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_THAT(savedLines(second.out),
              UnorderedElementsAre("2019/05/ship.jpg", "2003/11/Sigma.jpg"));
  // Called after the edit, so it already holds the new bytes of ship.jpg; Sigma.jpg alone has to
  // be added.
  auto expected = expectedBackup();
  expected["2003/11/Sigma.jpg"] = sample("Sigma.jpg");
  EXPECT_EQ(backupFiles(), expected);
  for (const auto& [path, number] : inodes) {
    if (path == "2019/05/ship.jpg") {
      EXPECT_NE(inode(path), number) << path << " was replaced";
    } else {
      EXPECT_EQ(inode(path), number) << path << " was left alone";
    }
  }

  // With nothing changed since the second run, this one saves nothing, which shows that the second
  // run moved the state forward.
  const ProcessResult third = sync();
  ASSERT_EQ(third.exitStatus, 0) << third.err;
  EXPECT_THAT(savedLines(third.out), IsEmpty());
  EXPECT_EQ(backupFiles(), expected);
}

TEST_F(SyncPhotosLibraryTest, ListedAgainAFileReplacesItsOwnCopyNeverAnother) {
  // A long overlap makes the second run list everything again.
  ASSERT_EQ(sync({"--overlap", "100000"}).exitStatus, 0);
  // Without the first IMG_0001.jpg, the other one is the only IMG_0001.jpg left in the library;
  // it must still go to its own copy, not over the first one's.
  fs::remove(library() / "IMG_0001.jpg");
  add("other/IMG_0001.jpg", sample("Apple.jpg") + "edited again");

  const ProcessResult second = sync({"--overlap", "100000"});

  ASSERT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_THAT(savedLines(second.out), Not(IsEmpty()));
  auto expected = expectedBackup();
  // Set by hand because the original is gone from the library. Its copy must survive with the old
  // bytes, while the " (2)" entry carries the edited ones.
  expected["2016/09/IMG_0001.jpg"] = sample("Apple.jpg");
  EXPECT_EQ(backupFiles(), expected);
}

TEST_F(SyncPhotosTest, NamesWithBlanksQuotesAndNewlinesAreCopiedIntact) {
  // Each name trips a common shell mistake: newlines and tabs split records, a leading dash reads
  // as an option, backslashes get eaten, and $( ) or * are expanded when unquoted.
  const std::vector<std::string> names = {"my \"best\" shot\nsecond line.jpg",
                                          "it's here.jpg",
                                          "-n.jpg",
                                          "back\\slash.jpg",
                                          "$(touch pwned).jpg",
                                          "*.jpg",
                                          "tab\there.jpg"};
  // The final newline matters too, as command substitution strips trailing newlines from a path.
  const std::string folder = "odd 'folder' \"$HOME\"\n";
  // Adding the name to the contents makes every file different, so two copies swapped under each
  // other's names would be noticed.
  for (const auto& name : names) add(fs::path(folder) / name, sample("Apple.jpg") + name);

  const ProcessResult run = sync();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::map<std::string, std::string> expected;
  for (const auto& name : names) expected["2016/09/" + name] = sample("Apple.jpg") + name;
  EXPECT_EQ(backupFiles(), expected);
  EXPECT_FALSE(fs::exists(tmp_.path() / "pwned"));
}

TEST_F(SyncPhotosTest, NoAccessToTheLibraryStopsWithStatus3) {
  add("IMG_0001.jpg", sample("Apple.jpg"));

  // The photo added above lies in the usual library, while this run is pointed at a folder that
  // was never created.
  const ProcessResult run = sync({"--overlap", "0"}, std::nullopt, tmp_.path() / "missing");

  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_THAT(run.err, HasSubstr("Photos library access not authorized (status: notDetermined)"));
  EXPECT_THAT(run.err, HasSubstr("sync-photos: kel-photos has no access to the photo library"));
  // A state written here would make the next run treat photos that were never copied as done.
  EXPECT_FALSE(fs::exists(stateFile()));
  EXPECT_THAT(backupFiles(), IsEmpty());
}

TEST_F(SyncPhotosTest, AFailedExportKeepsTheStateSoTheNextRunRetries) {
  add("IMG_0001.jpg", sample("Apple.jpg"));
  ASSERT_EQ(sync().exitStatus, 0);
  const std::string firstState = state();

  add("Sigma.jpg", sample("Sigma.jpg"));
  add("ship.jpg", sample("ship.jpg"));
  // Stands in for kel-photos and fails the export of one resource.
  const fs::path failing = tmp_.path() / "failing-kel-photos";
  // Only the export of ship/0 is intercepted. Everything else goes to the real binary through
  // exec, with "$@" keeping each argument whole and the exit status passed on unchanged.
  writeFile(failing,
            "#!/bin/sh\n"
            "if [ \"$1\" = export ] && [ \"$2\" = ship/0 ]; then\n"
            "  echo 'Export failed for ship/0 [NSPOSIXErrorDomain:5]: I/O error' >&2\n"
            "  exit 1\n"
            "fi\n"
            "exec '" +
                kelBinary().string() + "' \"$@\"\n");
  fs::permissions(failing, fs::perms::owner_all);

  const ProcessResult failed = sync({"--overlap", "0"}, failing);

  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_THAT(failed.err, HasSubstr("Export failed for ship/0 [NSPOSIXErrorDomain:5]: I/O error"));
  EXPECT_THAT(failed.err, HasSubstr("could not copy ship/0"));
  // One failed export does not keep the other new photo from being copied.
  EXPECT_THAT(savedLines(failed.out), ElementsAre("2003/11/Sigma.jpg"));
  EXPECT_EQ(state(), firstState);

  const ProcessResult retried = sync();

  ASSERT_EQ(retried.exitStatus, 0) << retried.err;
  // Sigma.jpg is saved a second time because the unmoved state lists it again. It replaces its own
  // copy, so the backup below has no "Sigma (2).jpg".
  EXPECT_THAT(savedLines(retried.out),
              UnorderedElementsAre("2019/05/ship.jpg", "2003/11/Sigma.jpg"));
  EXPECT_EQ(backupFiles(),
            (std::map<std::string, std::string>{{"2016/09/IMG_0001.jpg", sample("Apple.jpg")},
                                                {"2003/11/Sigma.jpg", sample("Sigma.jpg")},
                                                {"2019/05/ship.jpg", sample("ship.jpg")}}));
  EXPECT_NE(state(), firstState);
}

TEST_F(SyncPhotosTest, AFolderTheListingSkippedKeepsTheStateSoTheNextRunLooksAgain) {
  add("IMG_0001.jpg", sample("Apple.jpg"));
  ASSERT_EQ(sync().exitStatus, 0);
  const std::string firstState = state();
  add("Sigma.jpg", sample("Sigma.jpg"));
  // Stands in for kel-photos and reports a folder it could not read, as the walk does for a
  // folder without read permission (which root, running these tests, would not see).
  const fs::path skipping = tmp_.path() / "skipping-kel-photos";
  // The status is stored at once because the test that follows overwrites $?. The listing
  // therefore still reports the real binary's status, and the message on stderr is the one sign
  // that a folder was skipped.
  writeFile(skipping,
            "#!/bin/sh\n"
            "'" +
                kelBinary().string() +
                "' \"$@\"\n"
                "status=$?\n"
                "if [ \"$1\" = list ]; then\n"
                "  echo 'Cannot read folder private: Permission denied' >&2\n"
                "fi\n"
                "exit $status\n");
  fs::permissions(skipping, fs::perms::owner_all);

  const ProcessResult run = sync({"--overlap", "0"}, skipping);

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.err, HasSubstr("Cannot read folder private: Permission denied"));
  EXPECT_THAT(run.err, HasSubstr("some library folders could not be read"));
  EXPECT_THAT(savedLines(run.out), ElementsAre("2003/11/Sigma.jpg"));
  // Sigma.jpg was copied, yet the state stays put: moving it on could hide photos in the unread
  // folder from later runs.
  EXPECT_EQ(state(), firstState);
}

TEST_F(SyncPhotosTest, AFileAddedWhileTheRunListsIsCopiedByTheNextRun) {
  add("IMG_0001.jpg", sample("Apple.jpg"));
  writeFile(tmp_.path() / "Sigma.jpg", sample("Sigma.jpg"));
  // Stands in for kel-photos and adds a photo to the library right after listing it.
  const fs::path adding = tmp_.path() / "adding-kel-photos";
  // Plain cp gives the new file the current time, which is later than the start of the run. That
  // start is what the state records, so the photo counts as new next time; a state taken at the
  // end of the run would pass over it.
  writeFile(adding,
            "#!/bin/sh\n"
            "'" +
                kelBinary().string() +
                "' \"$@\"\n"
                "status=$?\n"
                "if [ \"$1\" = list ]; then cp '" +
                (tmp_.path() / "Sigma.jpg").string() +
                "' \"$XDG_PICTURES_DIR/Sigma.jpg\"; fi\n"
                "exit $status\n");
  fs::permissions(adding, fs::perms::owner_all);

  const ProcessResult first = sync({"--overlap", "0"}, adding);
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_THAT(savedLines(first.out), ElementsAre("2016/09/IMG_0001.jpg"));

  // Runs with an overlap of 0, so the photo is found through the recorded start time alone and not
  // through the safety margin.
  const ProcessResult second = sync();

  ASSERT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_THAT(savedLines(second.out), ElementsAre("2003/11/Sigma.jpg"));
}

TEST_F(SyncPhotosTest, ANewBackupFolderGetsTheWholeLibraryDespiteAnOldState) {
  add("IMG_0001.jpg", sample("Apple.jpg"));
  ASSERT_EQ(sync().exitStatus, 0);
  // This also deletes the index kept inside the backup, while the state file lies outside it and
  // survives. Going by that state alone, the unchanged photo would not be listed again and the new
  // folder would stay empty.
  fs::remove_all(backup());

  const ProcessResult run = sync();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("copying the whole library"));
  EXPECT_EQ(backupFiles(),
            (std::map<std::string, std::string>{{"2016/09/IMG_0001.jpg", sample("Apple.jpg")}}));
}

}  // namespace
}  // namespace kel::testing
