// Runs the backup command backup/kel-photos-backup against the real binary on folder libraries
// built in a temporary directory, and checks the backup folder it leaves behind.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/e2e/json_line.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The exit statuses of the command that these tests tell apart. This one means the run went to its
// end but left something out: a file that could not be copied, a listing that reported a folder it
// could not read, or a backup subfolder replaced by a link. What could be copied is in place, and
// a later run takes up the rest.
constexpr int kIncomplete = 1;
constexpr int kNoAccess = 3;
constexpr int kNoBackupFolder = 4;
constexpr int kInsideLibrary = 5;
// Another process holds the lock on the backup folder. With --quiet this status is the only sign
// of it, since nothing is printed.
constexpr int kBusy = 6;
// The same held lock as kBusy, but held for longer than the age limit, which the tests set through
// KEL_PHOTOS_BACKUP_OLD_LOCK_SECONDS. Unlike kBusy it is explained on stderr even with --quiet.
constexpr int kOldLock = 7;
// Given by --verify when it finds damaged copies, even if some of them were repaired in the same
// run.
constexpr int kDamaged = 8;

// A run that must succeed; its messages are shown when it does not.
#define ASSERT_BACKUP_OK(run)                        \
  do {                                               \
    const ProcessResult result_ = (run);             \
    ASSERT_EQ(result_.exitStatus, 0) << result_.err; \
  } while (false)

// Returns the bytes rather than a path, so that a test can append text to them and get a different
// file that still has the Exif data of the sample at its start, and with it the same capture
// month.
std::string sample(const std::string& name) { return readFileBytes(sampleFile(name)); }

// What identifies a file on disk and its last write: a rewrite or replacement changes it.
struct FileStamp {
  // The inode shows a file replaced by another one even when the new file carries the same
  // modification time, which copies do because they take the time of their original.
  ino_t inode = 0;
  long long mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// Follows symbolic links, so a link gets the stamp of its target. A path that cannot be read gets
// the all-zero stamp and no error, so two missing paths compare equal.
FileStamp stampOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // The seconds are widened before the multiplication so that the nanosecond count does not
  // overflow a narrower type: 2 s and 5 ns become 2000000005.
  return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The paths and helpers shared by the tests. GoogleTest builds a new fixture for each test, so
// none sees the library, home or backup of another. None of the folders named here is created by
// the fixture itself: a test creates the backup folder, or leaves it out to see the refusal.
class BackupTest : public ::testing::Test {
 protected:
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path library() const { return tmp_.path() / "Pictures"; }
  fs::path backup() const { return tmp_.path() / "backup"; }
  fs::path stateDir(const fs::path& folder) const { return folder / ".kel-photos-backup"; }

  void add(const fs::path& relative, const std::string& bytes) {
    writeFile(library() / relative, bytes);
  }

  // A stand-in for kel-photos: the shell text runs first, with the arguments as "$@", and then
  // the real binary, unless the text ends the script.
  fs::path wrapper(const std::string& name, const std::string& shell) {
    // The script ends in exec, so the real binary takes the place of the shell and its exit
    // status, output and signals reach the backup command directly. Shell text that handles a call
    // itself must therefore exit, or the real binary runs as well.
    const fs::path path = tmp_.path() / name;
    writeFile(path, "#!/bin/sh\n" + shell + "\nexec '" + kelBinary().string() + "' \"$@\"\n");
    // The backup command executes this file, which needs the execute permission that a newly
    // written file lacks.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // What one run changes from the defaults. Tests fill it with designated initializers, which C++
  // accepts only in declaration order: options, folder, kel, environment. A new member placed
  // between these keeps the existing calls valid.
  struct Run {
    std::vector<std::string> options = {};
    std::optional<fs::path> folder = {};  // default: backup()
    std::optional<fs::path> kel = {};     // default: the real binary
    // Changes to the environment; a value of nullopt removes the variable.
    std::map<std::string, std::optional<std::string>> environment = {};
  };

  // An overload and not a default argument, because a default argument would need the member
  // initializers of Run before the enclosing class is complete, which compilers reject. Inside a
  // function body they are available.
  ProcessResult backupRun() { return backupRun(Run{}); }
  ProcessResult backupRun(const Run& run) {
    // The environment is built in three layers, each able to override the one before: the usual
    // one for the test library and home, then the kel-photos binary to call, then the changes of
    // this run.
    auto env = toolEnvironment(library(), home());
    env["KEL_PHOTOS"] = run.kel.value_or(kelBinary()).string();
    for (const auto& [name, value] : run.environment) {
      if (value) {
        env[name] = *value;
      } else {
        // Removing a variable is not the same as setting it to an empty text. The tests of the
        // default library locations need XDG_PICTURES_DIR to be absent.
        env.erase(name);
      }
    }
    std::vector<std::string> argv = {(sourceDir() / "backup" / "kel-photos-backup").string()};
    // The options go before the folder, which is the last argument.
    argv.insert(argv.end(), run.options.begin(), run.options.end());
    argv.push_back(run.folder.value_or(backup()).string());
    ProcessOptions options;
    options.environment = env;
    // A relative path that the command writes by mistake lands in the temporary directory, where a
    // test can look for it, as the one with the odd file names does for "pwned".
    options.workingDirectory = tmp_.path();
    return runProcess(argv, options);
  }

  // Every file of a backup folder except the command's own, by path relative to the folder.
  static std::map<std::string, std::string> filesOf(const fs::path& folder) {
    // A missing folder gives an empty map and no error, so a comparison with the expected files
    // fails with a readable difference.
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    // The loop keeps the iterator itself, since skipping the contents of a folder is an operation
    // of the iterator and not of the entry it points to.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
      if (it->path().filename() == ".kel-photos-backup") {
        // Without this the walk would go down into the state folder and list the manifest and the
        // database as if they were photos.
        it.disable_recursion_pending();
      } else if (it->is_regular_file()) {
        // A link to a regular file passes the check above and is read through, so this map cannot
        // tell a link from a real copy. Tests that care ask is_symlink as well.
        files[fs::relative(it->path(), folder).string()] = readFileBytes(it->path());
      }
    }
    return files;
  }

  // The stamp of everything in a backup folder, the command's own files included.
  static std::map<std::string, FileStamp> stampsOf(const fs::path& folder) {
    // Folders get a stamp too, and the modification time of a folder changes when an entry in it
    // is created, renamed or removed. Equal maps thus also rule out a temporary file that came and
    // went in a subfolder. The top folder itself has no entry.
    std::map<std::string, FileStamp> stamps;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      stamps[fs::relative(entry.path(), folder).string()] = stampOf(entry.path());
    }
    return stamps;
  }

  TempDir tmp_;
};

// A library whose capture months are known: Exif dates without zone (read as UTC, since the
// tool runs with TZ=UTC), one QuickTime date, and one photo without any date, which falls back
// to its modification time. Two different files named IMG_0001.jpg share a month.
class BackupLibraryTest : public BackupTest {
 protected:
  // Builds six files. Tests count on that number and on the total of 542.6 kB, so another file or
  // a changed sample here alters the summaries they expect.
  void SetUp() override {
    fs::create_directories(home());
    add("IMG_0001.jpg", sample("Apple.jpg"));
    add("trip/Canon1DmkIII.jpg", sample("Canon1DmkIII.jpg"));
    add("family/ship.jpg", sample("ship.jpg"));
    // The text appended after the image leaves its Exif data as it was, so this file falls into
    // 2016/09 like the first IMG_0001.jpg but has other bytes and another size. It is the one that
    // gets the name "IMG_0001 (2).jpg".
    add("other/IMG_0001.jpg", sample("Apple.jpg") + "another shot");
    add("clips/quicktime-jpeg.mov", sample("quicktime-jpeg.mov"));
    add("no-exif.jpg", sample("no-exif.jpg"));
    // Noon on 15 June 2010 UTC lies in the middle of a month, so no time zone could shift the
    // photo out of 2010/06.
    const std::chrono::sys_seconds june2010 =
        std::chrono::sys_days{std::chrono::year{2010} / 6 / 15} + std::chrono::hours{12};
    // The filesystem library counts time on file_clock, whose epoch may differ from that of the
    // system clock, so the time has to be converted.
    fs::last_write_time(library() / "no-exif.jpg", std::chrono::file_clock::from_sys(june2010));
  }

  // Reads the library at the moment of the call. A test that edits a library file gets the new
  // bytes from a later call, and one that removes or moves a file must take this map beforehand or
  // set the entry itself.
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

TEST_F(BackupLibraryTest, FirstRunCopiesEveryFileIntoItsCaptureMonth) {
  // The command refuses a folder that does not exist unless it is given --create, so most tests
  // make an empty one first.
  fs::create_directory(backup());

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The maps are compared as a whole, so a file too many, such as a second copy under another
  // name, fails as much as a missing one.
  EXPECT_EQ(filesOf(backup()), expectedBackup());
  // Not on a terminal: one summary line naming the library and the backup, nothing else.
  EXPECT_EQ(run.out, "kel-photos-backup: " + library().string() + " -> " + backup().string() +
                         ": 6 copied (542.6 kB), 0 unchanged, 0 failed\n");
  EXPECT_THAT(run.err, IsEmpty());
  // Nothing of the run is left but its state.
  EXPECT_EQ(sortedEntryNames(stateDir(backup())),
            (std::vector<std::string>{"manifest.jsonl", "state.sqlite"}));
  // A copy keeps the modification time of its original.
  EXPECT_EQ(fs::last_write_time(backup() / "2010/06/no-exif.jpg"),
            fs::last_write_time(library() / "no-exif.jpg"));
}

TEST_F(BackupLibraryTest, OptionsChooseWhatIsPrinted) {
  fs::create_directory(backup());

  // The two options use different streams: the lines of --verbose are looked for on stdout and
  // those of --progress on stderr.
  const ProcessResult verbose = backupRun({.options = {"--verbose", "--progress"}});

  ASSERT_EQ(verbose.exitStatus, 0) << verbose.err;
  // A line per copy naming the library id and the backup path, then the summary.
  EXPECT_THAT(verbose.out, AllOf(HasSubstr("copied family/ship/0 to " +
                                           (backup() / "2019/05/ship.jpg").string()),
                                 HasSubstr("copied other/IMG_0001/0 to " +
                                           (backup() / "2016/09/IMG_0001 (2).jpg").string()),
                                 HasSubstr(": 6 copied (")));
  // Progress is counted in files and bytes, from 0/6 before the first copy to 6/6 at the end. The
  // id on the left of the arrow is the library path without its extension, followed by a number,
  // so IMG_0001.jpg appears as IMG_0001/0.
  EXPECT_THAT(verbose.err, AllOf(HasSubstr("0/6 files, 0 B of 542.6 kB: IMG_0001/0 -> 2016/09/"),
                                 HasSubstr("6/6 files, 542.6 kB of 542.6 kB: done")));

  // Gives the quiet run a file to copy. Otherwise its silence could just mean that it had nothing
  // to do.
  fs::remove(backup() / "2019/05/ship.jpg");
  const ProcessResult quiet = backupRun({.options = {"--quiet"}});

  ASSERT_EQ(quiet.exitStatus, 0) << quiet.err;
  EXPECT_THAT(quiet.out, IsEmpty());
  EXPECT_THAT(quiet.err, IsEmpty());
  EXPECT_EQ(filesOf(backup()), expectedBackup());
}

// What has been copied must be remembered for each backup folder and not for the library. The disk
// gets 6 files, then the other folder 7 with Sigma.jpg, then the disk must catch up on 2, and the
// other folder on 1. With one shared memory of what was done, the disk would miss Sigma.jpg, which
// was already copied elsewhere.
TEST_F(BackupLibraryTest, TwoBackupFoldersUsedInTurnEachGetEveryPhoto) {
  const fs::path disk = tmp_.path() / "usb";
  const fs::path nas = tmp_.path() / "nas";
  fs::create_directory(disk);
  fs::create_directory(nas);
  auto expected = expectedBackup();

  ASSERT_BACKUP_OK(backupRun({.folder = disk}));
  add("Sigma.jpg", sample("Sigma.jpg"));
  expected["2003/11/Sigma.jpg"] = sample("Sigma.jpg");
  ASSERT_BACKUP_OK(backupRun({.folder = nas}));
  add("more/image-2011.jpg", sample("image-2011.jpg"));
  expected["2011/07/image-2011.jpg"] = sample("image-2011.jpg");
  ASSERT_BACKUP_OK(backupRun({.folder = disk}));
  ASSERT_BACKUP_OK(backupRun({.folder = nas}));

  EXPECT_EQ(filesOf(disk), expected);
  EXPECT_EQ(filesOf(nas), expected);
}

TEST_F(BackupLibraryTest, AMissingBackupFolderIsRefusedUnlessAskedToCreateIt) {
  const fs::path unmounted = tmp_.path() / "media" / "usb" / "photos";
  // Creates media/usb but not the photos folder in it, which is what an empty mount point looks
  // like while the disk is not plugged in. Creating the folder unasked would fill the wrong disk.
  fs::create_directories(unmounted.parent_path());

  const ProcessResult refused = backupRun({.folder = unmounted});

  EXPECT_EQ(refused.exitStatus, kNoBackupFolder);
  EXPECT_THAT(refused.err,
              HasSubstr("the backup folder " + unmounted.string() + " does not exist"));
  // The refused run must leave nothing behind, not even the folder it complained about.
  EXPECT_EQ(sortedEntryNames(unmounted.parent_path()), std::vector<std::string>{});

  // A path that exists but is no folder gets the same status, and the file there keeps its
  // content.
  writeFile(tmp_.path() / "a-file", "not a folder");
  EXPECT_EQ(backupRun({.folder = tmp_.path() / "a-file"}).exitStatus, kNoBackupFolder);
  EXPECT_EQ(readFileBytes(tmp_.path() / "a-file"), "not a folder");

  const ProcessResult created = backupRun({.options = {"--create"}, .folder = unmounted});

  ASSERT_EQ(created.exitStatus, 0) << created.err;
  EXPECT_EQ(filesOf(unmounted), expectedBackup());
}

// A backup inside the library would be listed as photos by the next run. The cases reach the
// library by its own path, through links, and through the ways in which its location is found when
// XDG_PICTURES_DIR is missing or unusable.
TEST_F(BackupLibraryTest, ABackupFolderInsideTheLibraryIsRefused) {
  fs::create_directory(tmp_.path() / "elsewhere");
  fs::create_directory_symlink(library(), tmp_.path() / "link-to-library");
  // Names a Pictures folder relative to the home. It counts in the cases where XDG_PICTURES_DIR is
  // unset or relative; the last case points XDG_CONFIG_HOME at a folder without this file, so that
  // ~/Pictures is left as the answer.
  writeFile(home() / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  fs::create_directory_symlink(library(), home() / "Bilder");
  // An empty optional, which backupRun turns into the removal of the variable.
  const std::optional<std::string> unset;
  const struct {
    const char* what;
    fs::path folder;
    std::map<std::string, std::optional<std::string>> environment;
  } cases[] = {
      {"a folder in the library", library() / "backup", {}},
      {"the library itself", library(), {}},
      {"a path through a link", tmp_.path() / "link-to-library" / "2024", {}},
      {"a library named by user-dirs.dirs",
       home() / "Bilder" / "backup",
       {{"XDG_PICTURES_DIR", unset}}},
      {"a relative XDG_PICTURES_DIR, ignored as the tool ignores it",
       home() / "Bilder" / "backup",
       {{"XDG_PICTURES_DIR", "elsewhere"}}},
      {"the default ~/Pictures",
       home() / "Pictures" / "backup",
       {{"XDG_PICTURES_DIR", unset}, {"XDG_CONFIG_HOME", (tmp_.path() / "elsewhere").string()}}},
  };
  fs::create_directory_symlink(library(), home() / "Pictures");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder must exist, or the run would stop with kNoBackupFolder before the place of the
    // folder mattered. It is created before the stamps are taken, so that it does not count as a
    // change made by the run.
    fs::create_directories(c.folder);
    const auto before = stampsOf(library());

    const ProcessResult run = backupRun({.folder = c.folder, .environment = c.environment});

    EXPECT_EQ(run.exitStatus, kInsideLibrary);
    EXPECT_THAT(run.err, HasSubstr("is inside the photo library"));
    // The check comes before any write: not even a state folder may appear in the library.
    EXPECT_EQ(stampsOf(library()), before);
  }

  // The same folders are fine as backups of another library.
  const ProcessResult other =
      backupRun({.folder = library() / "backup",
                 .environment = {{"XDG_PICTURES_DIR", (tmp_.path() / "elsewhere").string()}}});
  // library()/backup still exists from the first case. With another folder set as the library, the
  // same path is accepted, so the refusal depends on the configured library and not on the folder
  // itself. That other library is empty, which counts as success.
  EXPECT_EQ(other.exitStatus, 0) << other.err;
}

// Each case alters a copy in a way that can be seen without reading it: it is gone, is cut to 100
// bytes, has another modification time, or has grown by 4 bytes.
TEST_F(BackupLibraryTest, CopiesDeletedOrDamagedByHandAreCopiedAgain) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  const auto before = stampsOf(backup());
  const struct {
    const char* path;
    void (*damage)(const fs::path&);
  } cases[] = {
      {"2019/05/ship.jpg", [](const fs::path& p) { fs::remove(p); }},
      {"2016/09/IMG_0001 (2).jpg", [](const fs::path& p) { fs::resize_file(p, 100); }},
      {"2007/02/Canon1DmkIII.jpg",
       [](const fs::path& p) {
         // Bytes and size stay the same here, so the modification time alone has to give the
         // change away.
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours{1});
       }},
      {"2003/06/quicktime-jpeg.mov",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "junk"; }},
  };
  // The lambdas capture nothing, which is what lets them be stored as plain function pointers in
  // the table.
  for (const auto& c : cases) c.damage(backup() / c.path);

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Four of the six copies were altered. The whole-map comparison that follows also shows that
  // they were replaced under their own names and not written beside them as "(2)".
  EXPECT_THAT(run.out, HasSubstr(": 4 copied ("));
  EXPECT_EQ(filesOf(backup()), expectedBackup());
  // The two copies left alone must keep inode and time, so the repair does not rewrite the rest.
  for (const char* untouched : {"2016/09/IMG_0001.jpg", "2010/06/no-exif.jpg"}) {
    EXPECT_EQ(stampOf(backup() / untouched), before.at(untouched)) << untouched;
  }
}

TEST_F(BackupLibraryTest, ANoChangeRunRewritesNothing) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  const auto before = stampsOf(backup());

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(": 0 copied (0 B), 6 unchanged, 0 failed"));
  // The stamps include the manifest, the database and the state folder, so the run may not rewrite
  // its state either, nor create and remove a file beside it.
  EXPECT_EQ(stampsOf(backup()), before);
}

// Feeds the command a listing that differs from the real one in ways that do not concern the files
// themselves. A changed capture time must not move a copy: ship.jpg stays in 2019/05 although the
// altered listing would place it in 2001/01.
TEST_F(BackupLibraryTest, ListingLinesThatDifferInNoFileMemberCopyNothing) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  const auto copies = filesOf(backup());
  const struct {
    const char* what;
    const char* filter;
    const char* summary;
  } cases[] = {
      {"another capture time",
       "sed 's/\"created\":\"2019-05-12T[^\"]*\"/\"created\":\"2001-01-01T00:00:00.000Z\"/'",
       ": 0 copied (0 B), 6 unchanged, 0 failed"},
      {"another order", "tac", ": 0 copied (0 B), 6 unchanged, 0 failed"},
      {"a file no longer listed", "grep -v ship.jpg", ": 0 copied (0 B), 5 unchanged, 0 failed"},
      {"no newline after the last line", "head -c -1", ": 0 copied (0 B), 6 unchanged, 0 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Intercepts the list command alone and passes the real listing through the filter. The
    // explicit exit 0 keeps the status of the filter out of the result; other commands fall
    // through to the real binary.
    const fs::path altered =
        wrapper("altered-kel-photos", "if [ \"$1\" = list ]; then\n  '" + kelBinary().string() +
                                          "' list | " + c.filter + "\n  exit 0\nfi");
    const auto before = stampsOf(backup());

    const ProcessResult first = backupRun({.kel = altered});
    const auto afterFirst = stampsOf(backup());
    // The first altered run may note the new listing in its state, so stamps are compared from
    // after that run and not from before it.
    const ProcessResult again = backupRun({.kel = altered});

    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_THAT(first.out, HasSubstr(c.summary));
    EXPECT_THAT(first.err, IsEmpty());
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr(c.summary));
    // The second run finds what the first noted, and writes nothing at all.
    EXPECT_EQ(stampsOf(backup()), afterFirst);

    // Going back to the real listing is one more change, and it must copy nothing either. For the
    // file that was not listed this shows that its copy is still known: the count is back at 6.
    const ProcessResult real = backupRun();

    ASSERT_EQ(real.exitStatus, 0) << real.err;
    EXPECT_THAT(real.out, HasSubstr(": 0 copied (0 B), 6 unchanged, 0 failed"));
    EXPECT_EQ(filesOf(backup()), copies);
    // These stamps date from before the altered runs, so the copies stayed untouched through all
    // three runs of the case.
    for (const auto& [path, bytes] : copies) {
      EXPECT_EQ(stampOf(backup() / path), before.at(path)) << path;
    }
  }
}

TEST_F(BackupLibraryTest, AFileChangedOrCopyDamagedAfterANoChangeRunIsCopiedAgain) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  // The second run changes nothing, and whatever it noted in order to finish quickly must not hide
  // the changes made afterwards.
  ASSERT_BACKUP_OK(backupRun());
  // The same size and a new modification time: only the listing's "modified" tells.
  const fs::path ship = library() / "family/ship.jpg";
  fs::last_write_time(ship, fs::last_write_time(ship) - std::chrono::hours{24});
  // One byte more changes the size of a copy, while its library file stays the same. The run must
  // look at both sides, the listing and the backup folder.
  std::ofstream(backup() / "2007/02/Canon1DmkIII.jpg", std::ios::binary | std::ios::app) << "x";

  const ProcessResult run = backupRun({.options = {"--verbose"}});

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out,
              AllOf(HasSubstr("copied family/ship/0 to "),
                    HasSubstr("copied trip/Canon1DmkIII/0 to "), HasSubstr(": 2 copied (")));
  EXPECT_EQ(filesOf(backup()), expectedBackup());
  // The bytes of the photo did not change, so this time is what shows that the copy was brought up
  // to date.
  EXPECT_EQ(fs::last_write_time(backup() / "2019/05/ship.jpg"), fs::last_write_time(ship));
}

// Losing the state must cost neither the run nor the copies. The broken file is kept under a
// ".damaged" name, a new state is written, and the copies in place are recognised instead of
// copied again.
TEST_F(BackupLibraryTest, ADamagedStateIsSetAsideAndTheCopiesAreTakenOver) {
  const struct {
    const char* what;
    const char* file;  // the state file damaged
    std::string (*damage)(const std::string&);
  } cases[] = {
      {"not a database", "state.sqlite",
       [](const std::string& s) { return std::string(s.size(), 'x'); }},
      {"cut short", "state.sqlite", [](const std::string& s) { return s.substr(0, s.size() / 2); }},
      // SQLite's user_version: 4 bytes, big-endian, at offset 60 of the header.
      {"an unknown format", "state.sqlite",
       [](const std::string& s) {
         // Replaces bytes 60 to 63 and keeps the rest, so the file stays a database with 99 as its
         // version. The length 4 must be given, since the text starts with a zero byte and would
         // otherwise count as empty.
         return s.substr(0, 60) + std::string("\0\0\0\x63", 4) + s.substr(64);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(backup());
    fs::create_directory(backup());
    ASSERT_BACKUP_OK(backupRun());
    // Run twice, so that the damage hits the state as a run without changes leaves it and not just
    // as the first run wrote it.
    ASSERT_BACKUP_OK(backupRun());
    const fs::path state = stateDir(backup()) / c.file;
    writeFile(state, c.damage(fs::exists(state) ? readFileBytes(state) : ""));
    const auto before = stampsOf(backup());

    const ProcessResult run = backupRun();

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot read " + state.string()));
    EXPECT_THAT(run.out, HasSubstr(": 0 copied (0 B), 6 unchanged, 0 failed"));
    std::vector<std::string> stateFiles = {"manifest.jsonl", std::string(c.file) + ".damaged",
                                           "state.sqlite"};
    // The names come back sorted, and "state.sqlite" sorts before "state.sqlite.damaged", which is
    // not the order in which the list was written.
    std::sort(stateFiles.begin(), stateFiles.end());
    EXPECT_EQ(sortedEntryNames(stateDir(backup())), stateFiles);
    EXPECT_EQ(filesOf(backup()), expectedBackup());
    // The bytes alone would also match after a fresh copy. The stamps show that the files were
    // taken over in place.
    for (const auto& [path, bytes] : expectedBackup()) {
      EXPECT_EQ(stampOf(backup() / path), before.at(path)) << path;
    }
  }
}

TEST_F(BackupLibraryTest, AChangedLibraryFileReplacesItsOwnCopyNeverAnother) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  const auto before = stampsOf(backup());
  // Without the first IMG_0001.jpg, the other one is the only IMG_0001.jpg left in the library;
  // it must still go to its own copy, not over the first one's.
  fs::remove(library() / "IMG_0001.jpg");
  add("other/IMG_0001.jpg", sample("Apple.jpg") + "edited");

  const ProcessResult run = backupRun({.options = {"--verbose"}});

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("copied other/IMG_0001/0 to " +
                                  (backup() / "2016/09/IMG_0001 (2).jpg").string() + "\n"));
  auto expected = expectedBackup();
  // The library file is gone by now, so its entry has to be set from the sample. The copy itself
  // stays: a photo deleted from the library is not deleted from the backup.
  expected["2016/09/IMG_0001.jpg"] = sample("Apple.jpg");
  EXPECT_EQ(filesOf(backup()), expected);
  EXPECT_EQ(stampOf(backup() / "2016/09/IMG_0001.jpg"), before.at("2016/09/IMG_0001.jpg"));
}

TEST_F(BackupLibraryTest, ARunKilledMidwayIsCleanedUpByTheNext) {
  fs::create_directory(backup());
  // Kills the backup run from the export of its third file on (exports run a few at once), once
  // the first two files' copies are in place, after leaving a partial file in the export's folder
  // as an export killed at that moment would.
  const fs::path killer =
      wrapper("killing-kel-photos",
              "case \"$1 $2\" in\n"
              "  'export IMG_0001/0' | 'export no-exif/0') ;;\n"
              "  export*)\n"
              "    for i in $(seq 500); do\n"
              "      [ $(find '" +
                  backup().string() +
                  "' -type f ! -path '*/.kel-photos-backup/*' | wc -l) -ge 2 ] && break\n"
                  "      sleep 0.02\n"
                  "    done\n"
                  "    printf partial >\"$3/.IMG_0001.jpg.Xa81.part\"\n"
                  "    kill -9 $PPID; exit 1 ;;\n"
                  "esac");

  // The script waits at most 500 times 0.02 s, about 10 s, for two copies to appear, and then
  // kills its parent process, which is the backup command.
  const ProcessResult killed = backupRun({.kel = killer});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  // Makes sure the kill came at the intended moment. With another number of copies in place, the
  // count of 4 below would mean nothing.
  ASSERT_EQ(filesOf(backup()).size(), 2u) << "two copies were in place when the run was killed";

  const ProcessResult next = backupRun({.options = {"--verbose"}});

  ASSERT_EQ(next.exitStatus, 0) << next.err;
  // The copies of the killed run are taken over, not copied again beside themselves.
  EXPECT_EQ(filesOf(backup()), expectedBackup());
  // Six files less the two already in place. Those two were never reported as finished to the
  // user, yet the next run has to recognise them.
  EXPECT_THAT(next.out, HasSubstr(": 4 copied ("));
  // filesOf leaves out the state folder, so leftovers of the killed run in there would show only
  // in this check.
  EXPECT_EQ(sortedEntryNames(stateDir(backup())),
            (std::vector<std::string>{"manifest.jsonl", "state.sqlite"}));
}

TEST_F(BackupLibraryTest, ALostStateTakesOverIdenticalCopiesAndKeepsOthersApart) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  // With the state gone, nothing but the files themselves can tell which copy belongs to which
  // photo.
  fs::remove_all(stateDir(backup()));
  // A file the command did not write, where the library's next photo would go.
  writeFile(backup() / "2003/11/Sigma.jpg", "someone else's file");
  add("Sigma.jpg", sample("Sigma.jpg"));
  const auto before = stampsOf(backup());

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The one copy is Sigma.jpg. The other six files have the bytes of their library files and are
  // taken over.
  EXPECT_THAT(run.out, HasSubstr(": 1 copied ("));
  auto expected = expectedBackup();
  expected["2003/11/Sigma.jpg"] = "someone else's file";
  // The name was taken by a file with other bytes, so the photo moves on to the next free name and
  // the file already there is kept.
  expected["2003/11/Sigma (2).jpg"] = sample("Sigma.jpg");
  EXPECT_EQ(filesOf(backup()), expected);
  for (const auto& [path, bytes] : expectedBackup()) {
    EXPECT_EQ(stampOf(backup() / path), before.at(path)) << path;
  }
}

TEST_F(BackupLibraryTest, AFileThatKeepsFailingIsReportedEachRunAndPinsNothing) {
  fs::create_directory(backup());
  const fs::path failing =
      wrapper("failing-kel-photos",
              "if [ \"$1\" = export ] && [ \"$2\" = family/ship/0 ]; then\n"
              "  echo 'Export failed for family/ship/0 [NSPOSIXErrorDomain:5]: "
              "I/O error' >&2\n"
              "  exit 1\n"
              "fi");
  auto withoutShip = expectedBackup();
  withoutShip.erase("2019/05/ship.jpg");

  // The first round copies the 5 files that work. The second has Sigma.jpg as its one new file, so
  // a count of 1 shows that the failure neither stops new photos nor causes the finished ones to
  // be copied again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    if (attempt == 1) add("Sigma.jpg", sample("Sigma.jpg"));
    const ProcessResult run = backupRun({.kel = failing});

    EXPECT_EQ(run.exitStatus, kIncomplete);
    EXPECT_THAT(run.err, AllOf(HasSubstr("Export failed for family/ship/0 [NSPOSIXErrorDomain:5]: "
                                         "I/O error\n"),
                               HasSubstr("cannot copy family/ship/0 to " +
                                         (backup() / "2019/05/ship.jpg").string() +
                                         ": kel-photos export ended with status 1\n")));
    // Only the failing file and what is new are exported again.
    EXPECT_THAT(run.out, HasSubstr(attempt == 0 ? ": 5 copied (" : ": 1 copied ("));
    if (attempt == 1) withoutShip["2003/11/Sigma.jpg"] = sample("Sigma.jpg");
    EXPECT_EQ(filesOf(backup()), withoutShip);
  }

  // With the real binary the file that failed twice goes through, and it is the only one still to
  // be copied.
  const ProcessResult healed = backupRun();
  ASSERT_EQ(healed.exitStatus, 0) << healed.err;
  EXPECT_THAT(healed.out, HasSubstr(": 1 copied ("));
  withoutShip["2019/05/ship.jpg"] = sample("ship.jpg");
  EXPECT_EQ(filesOf(backup()), withoutShip);
}

TEST_F(BackupLibraryTest, AFileGoneFromTheLibraryAndTheBackupFreesItsName) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  fs::remove(library() / "family/ship.jpg");
  fs::remove(backup() / "2019/05/ship.jpg");
  // This run sees that the photo is missing on both sides and can forget it. The name is then free
  // for the photo added next.
  ASSERT_BACKUP_OK(backupRun());
  // Another photo of that name and month takes the plain name.
  std::string other = sample("ship.jpg");
  // Exclusive or with a value other than zero changes the byte for certain. It sits near the end,
  // so the size stays at 54.2 kB and the capture date at the start of the file is not touched.
  other[other.size() - 3] ^= 0x55;
  add("later/ship.jpg", other);

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(": 1 copied (54.2 kB), 5 unchanged, 0 failed"));
  EXPECT_EQ(readFileBytes(backup() / "2019/05/ship.jpg"), other);
  // A "(2)" here would mean that the forgotten photo still held on to its name.
  EXPECT_FALSE(fs::exists(backup() / "2019/05/ship (2).jpg"));
}

// Sets the limit for an export without progress to 1 second. The export of ship.jpg sleeps for 60
// seconds and must be given up, while the one of Canon1DmkIII.jpg sleeps for 3 seconds after
// reporting 100% and must be left to finish, although it is silent for longer than the limit.
TEST_F(BackupLibraryTest, AnExportThatStopsIsAbandonedAndOneFlushingItsFileIsNot) {
  fs::create_directory(backup());
  // One export never reads anything; another has read its whole file and then takes a while to
  // write it out, as to a slow stick.
  const fs::path stalling =
      wrapper("stalling-kel-photos",
              "if [ \"$1\" = export ] && [ \"$2\" = family/ship/0 ]; then exec sleep 60; fi\n"
              "if [ \"$1\" = export ] && [ \"$2\" = trip/Canon1DmkIII/0 ]; then\n"
              "  echo \"export-progress $2 100%\" >&2\n"
              "  sleep 3\n"
              "fi");

  const ProcessResult run =
      backupRun({.kel = stalling, .environment = {{"KEL_PHOTOS_BACKUP_STALL_SECONDS", "1"}}});

  EXPECT_EQ(run.exitStatus, kIncomplete);
  // Compared as a whole, so that a complaint about the slow but finished file, or a progress line
  // passed on from it, would fail the test.
  EXPECT_EQ(run.err, "kel-photos-backup: cannot copy family/ship/0 to " +
                         (backup() / "2019/05/ship.jpg").string() +
                         ": kel-photos export made no progress for 1 seconds (is the library on "
                         "a share that stopped answering?); gave up on it, the next run tries "
                         "again\nkel-photos-backup: 1 files could not be copied to " +
                         backup().string() + "; the next run tries again\n");
  auto expected = expectedBackup();
  expected.erase("2019/05/ship.jpg");
  EXPECT_EQ(filesOf(backup()), expected);
  // Nothing of it is kept: the next run copies it.
  ASSERT_BACKUP_OK(backupRun());
  EXPECT_EQ(filesOf(backup()), expectedBackup());
}

TEST_F(BackupLibraryTest, AnIncompleteListingEndsWithStatus1) {
  fs::create_directory(backup());
  // As the walk reports a folder without read permission (which root, running these tests,
  // would not see).
  const fs::path skipping = wrapper("skipping-kel-photos",
                                    "if [ \"$1\" = list ]; then\n"
                                    "  echo 'Cannot read folder private: Permission denied' >&2\n"
                                    "fi");

  const ProcessResult run = backupRun({.kel = skipping});

  // The listing itself is complete here, and all six files are copied below. The message on stderr
  // alone must lead to status 1, because files may be missing from the listing without the run
  // knowing which.
  EXPECT_EQ(run.exitStatus, kIncomplete);
  EXPECT_THAT(run.err, AllOf(HasSubstr("Cannot read folder private: Permission denied\n"),
                             HasSubstr("the listing of the library was incomplete")));
  EXPECT_EQ(filesOf(backup()), expectedBackup());
}

TEST_F(BackupLibraryTest, NoAccessToTheLibraryStopsWithStatus3) {
  fs::create_directory(backup());

  // Points the library at a folder that does not exist. That is a status of its own and not an
  // empty library, which would be a success with nothing to copy.
  const ProcessResult run =
      backupRun({.environment = {{"XDG_PICTURES_DIR", (tmp_.path() / "missing").string()}}});

  EXPECT_EQ(run.exitStatus, kNoAccess);
  EXPECT_THAT(run.err, AllOf(HasSubstr("Photos library access not authorized (status: "
                                       "notDetermined)"),
                             HasSubstr("kel-photos has no access to the photo library")));
  EXPECT_THAT(filesOf(backup()), IsEmpty());
}

TEST_F(BackupLibraryTest, AnotherRunHoldingTheBackupFolderMakesThisOneStop) {
  fs::create_directory(backup());
  // A flock lock belongs to the open file and lasts until its last descriptor is closed. Without
  // O_CLOEXEC a child process could inherit the descriptor and keep the lock after the close
  // below.
  const int held = ::open(backup().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const ProcessResult busy = backupRun();
  const ProcessResult quietBusy = backupRun({.options = {"--quiet"}});
  ::close(held);

  EXPECT_EQ(busy.exitStatus, kBusy);
  EXPECT_THAT(busy.err, HasSubstr("another run is backing up into " + backup().string()));
  // Quiet, as under cron: nothing printed, so no mail for a run the other one makes needless.
  EXPECT_EQ(quietBusy.exitStatus, kBusy);
  EXPECT_EQ(quietBusy.err, "");
  EXPECT_EQ(quietBusy.out, "");
  EXPECT_THAT(filesOf(backup()), IsEmpty());
  // Once the lock is released the same folder works again, so the refused runs left nothing that
  // blocks it.
  EXPECT_EQ(backupRun().exitStatus, 0);
}

// Names reach the command through a listing and go on to other programs as arguments, and each of
// these would break at a different point: line splitting, options, escapes, command substitution,
// wildcards.
TEST_F(BackupTest, NamesWithBlanksQuotesAndNewlinesAreCopiedIntact) {
  const std::vector<std::string> names = {"my \"best\" shot\nsecond line.jpg",
                                          "it's here.jpg",
                                          "-n.jpg",
                                          "back\\slash.jpg",
                                          "$(touch pwned).jpg",
                                          "*.jpg",
                                          "tab\there.jpg"};
  const std::string folder = "odd 'folder' \"$HOME\"\n";
  // Appending the name gives each file its own bytes, so two copies that swapped their names would
  // be noticed.
  for (const auto& name : names) add(fs::path(folder) / name, sample("Apple.jpg") + name);
  fs::create_directory(backup());

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::map<std::string, std::string> expected;
  // The name of the folder is not carried into the backup, just the file name under its month.
  for (const auto& name : names) expected["2016/09/" + name] = sample("Apple.jpg") + name;
  EXPECT_EQ(filesOf(backup()), expected);
  // Would exist if a shell had run the text of the file name, because the command works in this
  // directory.
  EXPECT_FALSE(fs::exists(tmp_.path() / "pwned"));
}

// Runs one statement with text parameters on a backup folder's state, as damage or another
// program might change it.
void changeState(const fs::path& folder, const std::string& sql,
                 const std::vector<std::string>& parameters) {
  sqlite3* db = nullptr;
  const fs::path file = folder / ".kel-photos-backup" / "state.sqlite";
  // Without SQLITE_OPEN_CREATE a missing state is an error. Otherwise the test would go on with a
  // new, empty database that it created itself.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite hands out a connection even when opening fails, and it has to be closed all the same.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file.string());
  }
  sqlite3_stmt* statement = nullptr;
  int status = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  // SQLite numbers parameters from 1, hence i + 1. The loop stops at the first error, and its
  // status is kept for the check at the end.
  for (std::size_t i = 0; status == SQLITE_OK && i < parameters.size(); ++i) {
    status = sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].c_str(), -1,
                               SQLITE_TRANSIENT);
  }
  if (status == SQLITE_OK) status = sqlite3_step(statement);
  // The message belongs to the connection and may be overwritten by later calls, so it is copied
  // before the statement and the connection are closed.
  const std::string error = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  // A statement that returns no rows ends with SQLITE_DONE. Anything else, including a returned
  // row, counts as a failure, and the exception makes the test fail instead of going on with an
  // unchanged state.
  if (status != SQLITE_DONE) throw std::runtime_error(sql + ": " + error);
}

TEST_F(BackupLibraryTest, AStatePathThatLeavesTheBackupFolderIsDroppedAndNothingOutsideIsWritten) {
  const fs::path victim = tmp_.path() / "victim.jpg";
  // The paths climb out of the folder, are absolute, point at the state itself, or are empty. Two
  // of them do lead to the right file but are not written in the plain form, and they are dropped
  // as well.
  const std::vector<std::string> hostile = {
      ".././././victim.jpg",
      victim.string(),
      "2019/05/../../../victim.jpg",
      ".kel-photos-backup/state.sqlite",
      "./2019/05/ship.jpg",
      "2019//05/ship.jpg",
      "",
  };
  for (const auto& path : hostile) {
    SCOPED_TRACE(path);
    fs::remove_all(backup());
    fs::create_directory(backup());
    // Written anew in each round, so that damage done by one path does not show up under the next.
    writeFile(victim, "not a photo");
    ASSERT_BACKUP_OK(backupRun());
    // The cast stores the bytes as a BLOB, where the bound text alone would be stored as text.
    changeState(backup(), "UPDATE copies SET path = CAST(? AS BLOB) WHERE filename = 'ship.jpg'",
                {path});
    // Without its copy the photo has to be written again, which is the moment when a run that
    // trusted the stored path would write to it.
    fs::remove(backup() / "2019/05/ship.jpg");

    const ProcessResult run = backupRun();

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFileBytes(victim), "not a photo");
    EXPECT_EQ(run.err, "kel-photos-backup: 1 entries of " +
                           (stateDir(backup()) / "state.sqlite").string() +
                           " name paths outside the backup folder or that are not file names; "
                           "they are dropped and their files copied again\n");
    // The one dropped entry leads to one copy, and the other five entries of the same state stay
    // in use.
    EXPECT_THAT(run.out, HasSubstr(": 1 copied (54.2 kB), 5 unchanged, 0 failed"));
    EXPECT_EQ(filesOf(backup()), expectedBackup());
    EXPECT_EQ(sortedEntryNames(stateDir(backup())),
              (std::vector<std::string>{"manifest.jsonl", "state.sqlite"}));
    // Said once: the entry is gone from the state.
    const ProcessResult next = backupRun();
    ASSERT_EQ(next.exitStatus, 0) << next.err;
    EXPECT_EQ(next.err, "");
  }
}

TEST_F(BackupLibraryTest, AStateWithTriggersOrTablesOfOthersIsSetAside) {
  // The trigger would empty the table whenever a copy is noted. The view and the extra table do no
  // such harm, but they show that the state is not as the command made it, and it is refused as a
  // whole.
  for (const char* sql :
       {"CREATE TRIGGER wipe AFTER INSERT ON copies BEGIN DELETE FROM copies; END",
        "CREATE VIEW everything AS SELECT * FROM copies", "CREATE TABLE other (x)"}) {
    SCOPED_TRACE(sql);
    fs::remove_all(backup());
    fs::create_directory(backup());
    ASSERT_BACKUP_OK(backupRun());
    changeState(backup(), sql, {});
    fs::remove(backup() / "2019/05/ship.jpg");

    const ProcessResult run = backupRun();

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("unknown tables, views or triggers"));
    // The state is rebuilt from the files: five copies are taken over, and the one removed above
    // is copied again.
    EXPECT_THAT(run.out, HasSubstr(": 1 copied (54.2 kB), 5 unchanged, 0 failed"));
    EXPECT_EQ(filesOf(backup()), expectedBackup());
  }
}

TEST_F(BackupLibraryTest, ALinkInsideTheBackupFolderIsNeverWrittenThrough) {
  const fs::path outside = tmp_.path() / "outside";
  const struct {
    const char* what;
    const char* replaced;  // a folder of the backup, moved away and replaced by a link
    fs::path target;
  } cases[] = {
      {"a month folder linked into the library", "2019/05", library() / "other"},
      {"a year folder linked to a folder outside", "2019", outside},
      {"the state folder linked to a folder outside", ".kel-photos-backup", outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(backup());
    fs::remove_all(outside);
    fs::create_directory(backup());
    fs::create_directory(outside);
    ASSERT_BACKUP_OK(backupRun());
    // The real folder is moved away and not deleted, and the link takes its name. A run that
    // followed the link would write into the library or into the outside folder.
    fs::rename(backup() / c.replaced, tmp_.path() / "moved-away");
    fs::create_directory_symlink(c.target, backup() / c.replaced);
    const auto libraryBefore = stampsOf(library());

    const ProcessResult run = backupRun();

    // The run does not remove the link to help itself. It reports it and ends as incomplete.
    EXPECT_EQ(run.exitStatus, kIncomplete);
    EXPECT_THAT(run.err, AllOf(HasSubstr((backup() / c.replaced).string() +
                                         " is a symbolic link or not a folder"),
                               HasSubstr("not")));
    EXPECT_EQ(stampsOf(library()), libraryBefore);
    EXPECT_EQ(sortedEntryNames(outside), std::vector<std::string>{});
    // Needed before the next case, since a folder cannot be renamed onto one that is not empty.
    fs::remove_all(tmp_.path() / "moved-away");
  }
}

TEST_F(BackupLibraryTest, ACopyReplacedByALinkIsReplacedAndItsTargetLeftAlone) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  fs::remove(backup() / "2019/05/ship.jpg");
  // Seen through the link, size, bytes and modification time are exactly those of a good copy. A
  // check that follows links would count this as unchanged, and the backup would hold no copy of
  // the photo.
  fs::create_symlink(library() / "family/ship.jpg", backup() / "2019/05/ship.jpg");
  const auto libraryBefore = stampsOf(library());

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(": 1 copied ("));
  // Has to be asked separately, because filesOf reads through links and would be content with
  // either.
  EXPECT_FALSE(fs::is_symlink(backup() / "2019/05/ship.jpg"));
  EXPECT_EQ(filesOf(backup()), expectedBackup());
  EXPECT_EQ(stampsOf(library()), libraryBefore);
}

TEST_F(BackupLibraryTest, LinksPlantedAsTheStateOrItsJournalAreNotFollowed) {
  const fs::path victim = tmp_.path() / "victim";
  for (const char* name : {"state.sqlite-journal", "state.sqlite"}) {
    SCOPED_TRACE(name);
    fs::remove_all(backup());
    fs::remove_all(victim);
    fs::create_directory(backup());
    ASSERT_BACKUP_OK(backupRun());
    // A link cannot be created over an existing file, so the database has to go first. The journal
    // is not there after a finished run and needs no such step.
    if (std::string(name) == "state.sqlite") fs::remove(stateDir(backup()) / name);
    fs::create_symlink(victim, stateDir(backup()) / name);
    // Makes the run copy a file and note it in its state, so that it really has cause to write to
    // the database and its journal.
    fs::remove(backup() / "2019/05/ship.jpg");

    const ProcessResult run = backupRun();

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The link points to a file that does not exist, and opening it for writing would create that
    // file. symlink_status is used so that even a link left in that place would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "written through the link";
    EXPECT_EQ(filesOf(backup()), expectedBackup());
  }
}

TEST_F(BackupLibraryTest, AnOldRunHoldingTheBackupFolderIsReportedEvenWhenQuiet) {
  fs::create_directory(backup());
  const int held = ::open(backup().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // Every holder counts as old with an age of 0 seconds.
  const ProcessResult old = backupRun(
      {.options = {"--quiet"}, .environment = {{"KEL_PHOTOS_BACKUP_OLD_LOCK_SECONDS", "0"}}});
  // The same lock under the usual age limit: the holder is young, so this is a plain kBusy and
  // stays silent.
  const ProcessResult recent = backupRun({.options = {"--quiet"}});
  ::close(held);

  EXPECT_EQ(old.exitStatus, kOldLock);
  // The lock was taken by the test itself, so its own process id has to appear as the holder.
  EXPECT_THAT(old.err, AllOf(HasSubstr(backup().string() + " has been held since "),
                             HasSubstr(" by process " + std::to_string(::getpid()) + " ("),
                             HasSubstr("it may be stuck")));
  EXPECT_EQ(old.out, "");
  EXPECT_EQ(recent.exitStatus, kBusy);
  EXPECT_EQ(recent.err, "");
  EXPECT_THAT(filesOf(backup()), IsEmpty());
}

// Overwrites bytes of a file in place and gives it back its modification time, as disk rot
// would leave it: the same size and time, other bytes.
void rot(const fs::path& file) {
  // Taken before the write, which would otherwise set the time to now and let an ordinary run
  // notice the change.
  const auto time = fs::last_write_time(file);
  // Opening for reading as well as writing keeps the existing content; an output stream alone
  // would empty the file.
  std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
  // Overwrites the 6 bytes from offset 1000 to 1005. The file must be at least 1006 bytes long, or
  // it would grow and its size would give it away.
  stream.seekp(1000);
  stream << "rotten";
  // Closing writes out the buffered bytes. If the time were set first, that late write would
  // change it again.
  stream.close();
  fs::last_write_time(file, time);
}

TEST_F(BackupLibraryTest, VerifyFindsCopiesAlteredByHandAndRestoresThoseItCan) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  const ProcessResult clean = backupRun({.options = {"--verify"}});
  ASSERT_EQ(clean.exitStatus, 0) << clean.err;
  EXPECT_THAT(clean.out, HasSubstr("kel-photos-backup: verified 6 copies (542.6 kB): 0 damaged, "
                                   "0 repaired\n"));
  // One copy rots while its library file stays as it was; another rots after its library file
  // was removed, so nothing can restore it.
  rot(backup() / "2019/05/ship.jpg");
  rot(backup() / "2007/02/Canon1DmkIII.jpg");
  // Kept to show later that a copy which cannot be restored is left exactly as it was found,
  // damage included.
  const std::string rotten = readFileBytes(backup() / "2007/02/Canon1DmkIII.jpg");
  fs::remove(library() / "trip/Canon1DmkIII.jpg");
  const auto untouched = stampOf(backup() / "2016/09/IMG_0001.jpg");

  // An ordinary run does not read the copies, and cannot tell.
  ASSERT_BACKUP_OK(backupRun());
  const ProcessResult run = backupRun({.options = {"--verify"}});

  // The status stays kDamaged although one copy was repaired, so that a failing disk is not passed
  // over.
  EXPECT_EQ(run.exitStatus, kDamaged) << run.err;
  EXPECT_THAT(run.err,
              AllOf(HasSubstr((backup() / "2019/05/ship.jpg").string() +
                              ": the copy was damaged (its bytes changed since it was written); "
                              "copied it again from the library\n"),
                    HasSubstr((backup() / "2007/02/Canon1DmkIII.jpg").string() +
                              ": the copy is damaged (its bytes changed since it was written), "
                              "and its library file changed or is no longer listed; keeping it "
                              "as it is\n"),
                    HasSubstr("2 copies in " + backup().string() + " were damaged")));
  // Six copies are read, including the one whose library file is gone. Two are damaged, and one of
  // them has a library file to be restored from.
  EXPECT_THAT(run.out, HasSubstr("verified 6 copies (542.6 kB): 2 damaged, 1 repaired\n"));
  EXPECT_EQ(readFileBytes(backup() / "2019/05/ship.jpg"), sample("ship.jpg"));
  EXPECT_EQ(readFileBytes(backup() / "2007/02/Canon1DmkIII.jpg"), rotten);
  EXPECT_EQ(stampOf(backup() / "2016/09/IMG_0001.jpg"), untouched);

  // The restored copy is sound now; the one kept stays reported.
  const ProcessResult again = backupRun({.options = {"--verify", "--quiet"}});
  EXPECT_EQ(again.exitStatus, kDamaged);
  // Repaired copies are not mentioned again, while the one that cannot be restored is reported at
  // each --verify, even with --quiet.
  EXPECT_THAT(again.err, Not(HasSubstr("ship.jpg")));
  EXPECT_THAT(again.err, HasSubstr("1 copies in "));
  EXPECT_EQ(again.out, "");
}

TEST_F(BackupLibraryTest, APhotoMovedOrRenamedInTheLibraryTakesOverItsCopy) {
  fs::create_directory(backup());
  ASSERT_BACKUP_OK(backupRun());
  const auto before = stampsOf(backup());
  // Taken before the files are moved, since the map is read from the library under the old paths.
  auto expected = expectedBackup();
  fs::create_directories(library() / "sorted");
  // A rename keeps bytes, size and modification time. This photo also keeps its file name, so its
  // copy can stay where it is, whereas the one renamed next needs its copy renamed as well.
  fs::rename(library() / "family/ship.jpg", library() / "sorted/ship.jpg");
  fs::rename(library() / "trip/Canon1DmkIII.jpg", library() / "trip/best.jpg");
  // The same size and capture time as a copy whose file is gone, other bytes: a photo of its own.
  std::string other = sample("Apple.jpg");
  other[other.size() - 3] ^= 0x55;
  fs::remove(library() / "IMG_0001.jpg");
  add("new/IMG_0001.jpg", other);

  const ProcessResult run = backupRun({.options = {"--verbose"}});

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out,
              AllOf(HasSubstr("took over " + (backup() / "2019/05/ship.jpg").string() +
                              " for sorted/ship/0\n"),
                    HasSubstr("took over " + (backup() / "2007/02/Canon1DmkIII.jpg").string() +
                              " for trip/best/0 as " + (backup() / "2007/02/best.jpg").string()),
                    HasSubstr(": 1 copied (")));
  // The three outcomes: the copy of the renamed photo has moved to its new name, ship.jpg is
  // unchanged, and the new photo becomes "(3)", because the plain name still holds the copy of the
  // removed photo and "(2)" belongs to other/IMG_0001.jpg.
  expected.erase("2007/02/Canon1DmkIII.jpg");
  expected["2007/02/best.jpg"] = sample("Canon1DmkIII.jpg");
  expected["2016/09/IMG_0001 (3).jpg"] = other;
  EXPECT_EQ(filesOf(backup()), expected);
  EXPECT_EQ(stampOf(backup() / "2019/05/ship.jpg"), before.at("2019/05/ship.jpg"));
  // What was taken over is the moved file's copy from now on.
  add("sorted/ship.jpg", sample("ship.jpg") + "edited");
  ASSERT_BACKUP_OK(backupRun());
  // The edited photo replaces the copy it took over. Had the state kept the old owner, the edit
  // would have gone to a second file beside it.
  EXPECT_EQ(readFileBytes(backup() / "2019/05/ship.jpg"), sample("ship.jpg") + "edited");
}

// A FUSE view of a folder whose reads of the chosen files never return, mounted by
// tests/e2e/stalling_fuse.py. The guard kills the daemon, which fails every read still stuck on
// it, and detaches the mount.
class StallingShare {
 public:
  // The members are initialised in the order of their declaration, so daemon_ must stay declared
  // before pid_, which is read from it.
  StallingShare(const fs::path& source, const fs::path& point,
                const std::vector<std::string>& stalling)
      : point_(point), daemon_(argv(source, point, stalling)), pid_(daemon_.pid()) {}
  // The order matters: the kill frees the reads that are stuck, the wait collects the process, and
  // then the mount is detached. The kill may be the second one after the watchdog's; until the
  // wait, the process id cannot have gone to another process.
  ~StallingShare() {
    abort();
    daemon_.wait();
    ::umount2(point_.c_str(), MNT_DETACH);
  }
  // A copy would kill the same daemon and detach the same mount a second time.
  StallingShare(const StallingShare&) = delete;
  StallingShare& operator=(const StallingShare&) = delete;

  // Whether the share is mounted within a few seconds.
  bool mounted() const {
    // Tries up to 500 times with 20 ms between, about 10 s in all.
    for (int i = 0; i < 500; ++i) {
      struct stat inside {
      }, outside{};
      // A mounted folder lies on another device than its parent. Before the mount is there, both
      // have the same device number, and the existence of the folder alone proves nothing.
      if (::stat(point_.c_str(), &inside) == 0 &&
          ::stat(point_.parent_path().c_str(), &outside) == 0 && inside.st_dev != outside.st_dev) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Ends the daemon, and with it every stuck read; safe from another thread.
  void abort() { ::kill(pid_, SIGKILL); }

 private:
  // Static, because it runs while the members are still being initialised and must not touch them.
  static std::vector<std::string> argv(const fs::path& source, const fs::path& point,
                                       const std::vector<std::string>& stalling) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     (sourceDir() / "tests/e2e/stalling_fuse.py").string(),
                                     source.string(), point.string(), "/dev/null"};
    argv.insert(argv.end(), stalling.begin(), stalling.end());
    return argv;
  }

  fs::path point_;
  StartedProcess daemon_;
  // Constant after construction, so the watchdog thread can read it without a lock.
  const int pid_;
};

// One photo lies on a share that never answers. Both runs have to give up on it, copy the rest,
// and end by themselves.
TEST_F(BackupTest, AFileWhoseReadNeverReturnsFailsAloneAndBlocksNoLaterRun) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  fs::create_directories(home());
  // Doubles as the mount point, so the files of the share appear in the library as share/apple.jpg
  // and share/stalled.jpg.
  fs::create_directories(library() / "share");
  const fs::path source = tmp_.path() / "remote";
  writeFile(source / "apple.jpg", sample("Apple.jpg"));
  writeFile(source / "stalled.jpg", sample("ship.jpg"));
  add("local.jpg", sample("Sigma.jpg"));
  // Destroyed at the end of the test body, while the temporary directory belongs to the fixture
  // and lasts longer, so the mount is detached before the directory goes.
  StallingShare share(source, library() / "share", {"stalled.jpg"});
  if (!share.mounted()) GTEST_SKIP() << "cannot mount FUSE here";
  fs::create_directory(backup());
  // A run still going after this long waits for the stalled read; the watchdog then fails it,
  // so that the test reports the hang instead of hanging.
  std::mutex mutex;
  std::condition_variable done;
  // Both flags are shared with the watchdog. The mutex guards them while it runs, and hung is read
  // here only after the join.
  bool finished = false, hung = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate is checked before waiting and after each wake-up, so runs that finish early or
    // a wake-up without cause do not confuse it. The 90 seconds cover both runs together.
    if (!done.wait_for(lock, std::chrono::seconds(90), [&] { return finished; })) {
      hung = true;
      // Ending the daemon makes the stuck read fail, which lets a waiting run go on and the test
      // reach its checks.
      share.abort();
    }
  });
  const Run quick = {.environment = {{"KEL_PHOTOS_BACKUP_STALL_SECONDS", "1"}}};

  const ProcessResult first = backupRun(quick);
  // Shows that the first run left neither a held lock nor a stuck process that would block the
  // next one.
  const ProcessResult second = backupRun(quick);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_all();
  // Must come before hung is read, and before the thread object is destroyed, since destroying a
  // thread that was not joined ends the program.
  watchdog.join();

  EXPECT_FALSE(hung) << "the backup waited for the stalled read";
  for (const auto* run : {&first, &second}) {
    EXPECT_EQ(run->exitStatus, kIncomplete) << run->err;
    // The month folder between the two parts of the message is left unchecked.
    EXPECT_THAT(run->err,
                AllOf(HasSubstr("cannot copy share/stalled/0 to " + backup().string() + "/"),
                      HasSubstr("/stalled.jpg: kel-photos export made no progress "
                                "for 1 seconds")));
    EXPECT_THAT(run->out, HasSubstr(" failed"));
  }
  // The two are local.jpg and apple.jpg. The second lies on the same share as the stalled file, so
  // one file that hangs does not cost the others beside it.
  EXPECT_THAT(first.out, HasSubstr(": 2 copied (")) << first.err;
  EXPECT_THAT(second.out, HasSubstr(": 0 copied (0 B), 2 unchanged, 1 failed"));
  // No partial stalled.jpg may appear among the copies.
  EXPECT_EQ(filesOf(backup()),
            (std::map<std::string, std::string>{{"2016/09/apple.jpg", sample("Apple.jpg")},
                                                {"2003/11/local.jpg", sample("Sigma.jpg")}}));
}

}  // namespace
}  // namespace kel::testing
