// Runs the backup command backup/kel-photos-backup against the real binary on folder libraries
// built in a temporary directory, and checks the backup folder it leaves behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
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
using ::testing::StartsWith;

constexpr int kIncomplete = 1;
constexpr int kNoAccess = 3;
constexpr int kNoBackupFolder = 4;
constexpr int kInsideLibrary = 5;
constexpr int kBusy = 6;

std::string sample(const std::string& name) {
  const fs::path path = samplesDir() / name;
  if (!fs::is_regular_file(path)) throw std::runtime_error("missing sample " + path.string());
  return readFileBytes(path);
}

// What identifies a file on disk and its last write: a rewrite or replacement changes it.
struct FileStamp {
  ino_t inode = 0;
  long long mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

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
    const fs::path path = tmp_.path() / name;
    writeFile(path, "#!/bin/sh\n" + shell + "\nexec '" + kelBinary().string() + "' \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  struct Run {
    std::vector<std::string> options = {};
    std::optional<fs::path> folder = {};  // default: backup()
    std::optional<fs::path> kel = {};     // default: the real binary
    // Changes to the environment; a value of nullopt removes the variable.
    std::map<std::string, std::optional<std::string>> environment = {};
  };

  ProcessResult backupRun() { return backupRun(Run{}); }
  ProcessResult backupRun(const Run& run) {
    auto env = toolEnvironment(library(), home());
    env["KEL_PHOTOS"] = run.kel.value_or(kelBinary()).string();
    for (const auto& [name, value] : run.environment) {
      if (value) {
        env[name] = *value;
      } else {
        env.erase(name);
      }
    }
    std::vector<std::string> argv = {(sourceDir() / "backup" / "kel-photos-backup").string()};
    argv.insert(argv.end(), run.options.begin(), run.options.end());
    argv.push_back(run.folder.value_or(backup()).string());
    ProcessOptions options;
    options.environment = env;
    options.workingDirectory = tmp_.path();
    return runProcess(argv, options);
  }

  // Every file of a backup folder except the command's own, by path relative to the folder.
  static std::map<std::string, std::string> filesOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
      if (it->path().filename() == ".kel-photos-backup") {
        it.disable_recursion_pending();
      } else if (it->is_regular_file()) {
        files[fs::relative(it->path(), folder).string()] = readFileBytes(it->path());
      }
    }
    return files;
  }

  // The stamp of everything in a backup folder, the command's own files included.
  static std::map<std::string, FileStamp> stampsOf(const fs::path& folder) {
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
  void SetUp() override {
    fs::create_directories(home());
    add("IMG_0001.jpg", sample("Apple.jpg"));
    add("trip/Canon1DmkIII.jpg", sample("Canon1DmkIII.jpg"));
    add("family/ship.jpg", sample("ship.jpg"));
    add("other/IMG_0001.jpg", sample("Apple.jpg") + "another shot");
    add("clips/quicktime-jpeg.mov", sample("quicktime-jpeg.mov"));
    add("no-exif.jpg", sample("no-exif.jpg"));
    const std::chrono::sys_seconds june2010 =
        std::chrono::sys_days{std::chrono::year{2010} / 6 / 15} + std::chrono::hours{12};
    fs::last_write_time(library() / "no-exif.jpg", std::chrono::file_clock::from_sys(june2010));
  }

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
  fs::create_directory(backup());

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(filesOf(backup()), expectedBackup());
  // Not on a terminal: one summary line naming the library and the backup, nothing else.
  EXPECT_EQ(run.out, "kel-photos-backup: " + library().string() + " -> " + backup().string() +
                         ": 6 copied (542.6 kB), 0 unchanged, 0 failed\n");
  EXPECT_THAT(run.err, IsEmpty());
  // Nothing of the run is left but its state.
  EXPECT_EQ(sortedEntryNames(stateDir(backup())), std::vector<std::string>{"state.json"});
  // A copy keeps the modification time of its original.
  EXPECT_EQ(fs::last_write_time(backup() / "2010/06/no-exif.jpg"),
            fs::last_write_time(library() / "no-exif.jpg"));
}

TEST_F(BackupLibraryTest, OptionsChooseWhatIsPrinted) {
  fs::create_directory(backup());

  const ProcessResult verbose = backupRun({.options = {"--verbose", "--progress"}});

  ASSERT_EQ(verbose.exitStatus, 0) << verbose.err;
  // A line per copy naming the library id and the backup path, then the summary.
  EXPECT_THAT(verbose.out, AllOf(HasSubstr("copied family/ship/0 to " +
                                           (backup() / "2019/05/ship.jpg").string()),
                                 HasSubstr("copied other/IMG_0001/0 to " +
                                           (backup() / "2016/09/IMG_0001 (2).jpg").string()),
                                 HasSubstr(": 6 copied (")));
  EXPECT_THAT(verbose.err, AllOf(HasSubstr("0/6 files, 0 B of 542.6 kB: IMG_0001/0 -> 2016/09/"),
                                 HasSubstr("6/6 files, 542.6 kB of 542.6 kB: done")));

  fs::remove(backup() / "2019/05/ship.jpg");
  const ProcessResult quiet = backupRun({.options = {"--quiet"}});

  ASSERT_EQ(quiet.exitStatus, 0) << quiet.err;
  EXPECT_THAT(quiet.out, IsEmpty());
  EXPECT_THAT(quiet.err, IsEmpty());
  EXPECT_EQ(filesOf(backup()), expectedBackup());
}

TEST_F(BackupLibraryTest, TwoBackupFoldersUsedInTurnEachGetEveryPhoto) {
  const fs::path disk = tmp_.path() / "usb";
  const fs::path nas = tmp_.path() / "nas";
  fs::create_directory(disk);
  fs::create_directory(nas);
  auto expected = expectedBackup();

  ASSERT_EQ(backupRun({.folder = disk}).exitStatus, 0);
  add("Sigma.jpg", sample("Sigma.jpg"));
  expected["2003/11/Sigma.jpg"] = sample("Sigma.jpg");
  ASSERT_EQ(backupRun({.folder = nas}).exitStatus, 0);
  add("more/image-2011.jpg", sample("image-2011.jpg"));
  expected["2011/07/image-2011.jpg"] = sample("image-2011.jpg");
  ASSERT_EQ(backupRun({.folder = disk}).exitStatus, 0);
  ASSERT_EQ(backupRun({.folder = nas}).exitStatus, 0);

  EXPECT_EQ(filesOf(disk), expected);
  EXPECT_EQ(filesOf(nas), expected);
}

TEST_F(BackupLibraryTest, AMissingBackupFolderIsRefusedUnlessAskedToCreateIt) {
  const fs::path unmounted = tmp_.path() / "media" / "usb" / "photos";
  fs::create_directories(unmounted.parent_path());

  const ProcessResult refused = backupRun({.folder = unmounted});

  EXPECT_EQ(refused.exitStatus, kNoBackupFolder);
  EXPECT_THAT(refused.err,
              HasSubstr("the backup folder " + unmounted.string() + " does not exist"));
  EXPECT_EQ(sortedEntryNames(unmounted.parent_path()), std::vector<std::string>{});

  writeFile(tmp_.path() / "a-file", "not a folder");
  EXPECT_EQ(backupRun({.folder = tmp_.path() / "a-file"}).exitStatus, kNoBackupFolder);
  EXPECT_EQ(readFileBytes(tmp_.path() / "a-file"), "not a folder");

  const ProcessResult created = backupRun({.options = {"--create"}, .folder = unmounted});

  ASSERT_EQ(created.exitStatus, 0) << created.err;
  EXPECT_EQ(filesOf(unmounted), expectedBackup());
}

TEST_F(BackupLibraryTest, ABackupFolderInsideTheLibraryIsRefused) {
  fs::create_directory(tmp_.path() / "elsewhere");
  fs::create_directory_symlink(library(), tmp_.path() / "link-to-library");
  writeFile(home() / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  fs::create_directory_symlink(library(), home() / "Bilder");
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
    fs::create_directories(c.folder);
    const auto before = stampsOf(library());

    const ProcessResult run = backupRun({.folder = c.folder, .environment = c.environment});

    EXPECT_EQ(run.exitStatus, kInsideLibrary);
    EXPECT_THAT(run.err, HasSubstr("is inside the photo library"));
    EXPECT_EQ(stampsOf(library()), before);
  }

  // The same folders are fine as backups of another library.
  const ProcessResult other =
      backupRun({.folder = library() / "backup",
                 .environment = {{"XDG_PICTURES_DIR", (tmp_.path() / "elsewhere").string()}}});
  EXPECT_EQ(other.exitStatus, 0) << other.err;
}

TEST_F(BackupLibraryTest, CopiesDeletedOrDamagedByHandAreCopiedAgain) {
  fs::create_directory(backup());
  ASSERT_EQ(backupRun().exitStatus, 0);
  const auto before = stampsOf(backup());
  const struct {
    const char* path;
    void (*damage)(const fs::path&);
  } cases[] = {
      {"2019/05/ship.jpg", [](const fs::path& p) { fs::remove(p); }},
      {"2016/09/IMG_0001 (2).jpg", [](const fs::path& p) { fs::resize_file(p, 100); }},
      {"2007/02/Canon1DmkIII.jpg",
       [](const fs::path& p) {
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours{1});
       }},
      {"2003/06/quicktime-jpeg.mov",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "junk"; }},
  };
  for (const auto& c : cases) c.damage(backup() / c.path);

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(": 4 copied ("));
  EXPECT_EQ(filesOf(backup()), expectedBackup());
  for (const char* untouched : {"2016/09/IMG_0001.jpg", "2010/06/no-exif.jpg"}) {
    EXPECT_EQ(stampOf(backup() / untouched), before.at(untouched)) << untouched;
  }
}

TEST_F(BackupLibraryTest, ANoChangeRunRewritesNothing) {
  fs::create_directory(backup());
  ASSERT_EQ(backupRun().exitStatus, 0);
  const auto before = stampsOf(backup());

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(": 0 copied (0 B), 6 unchanged, 0 failed"));
  EXPECT_EQ(stampsOf(backup()), before);
}

TEST_F(BackupLibraryTest, ListingLinesThatDifferInNoFileMemberCopyNothing) {
  fs::create_directory(backup());
  ASSERT_EQ(backupRun().exitStatus, 0);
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
    const fs::path altered =
        wrapper("altered-kel-photos", "if [ \"$1\" = list ]; then\n  '" + kelBinary().string() +
                                          "' list | " + c.filter + "\n  exit 0\nfi");
    const auto before = stampsOf(backup());

    const ProcessResult first = backupRun({.kel = altered});
    const auto afterFirst = stampsOf(backup());
    const ProcessResult again = backupRun({.kel = altered});

    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_THAT(first.out, HasSubstr(c.summary));
    EXPECT_THAT(first.err, IsEmpty());
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr(c.summary));
    // The second run finds what the first noted, and writes nothing at all.
    EXPECT_EQ(stampsOf(backup()), afterFirst);

    const ProcessResult real = backupRun();

    ASSERT_EQ(real.exitStatus, 0) << real.err;
    EXPECT_THAT(real.out, HasSubstr(": 0 copied (0 B), 6 unchanged, 0 failed"));
    EXPECT_EQ(filesOf(backup()), copies);
    for (const auto& [path, bytes] : copies) {
      EXPECT_EQ(stampOf(backup() / path), before.at(path)) << path;
    }
  }
}

TEST_F(BackupLibraryTest, AFileChangedOrCopyDamagedAfterANoChangeRunIsCopiedAgain) {
  fs::create_directory(backup());
  ASSERT_EQ(backupRun().exitStatus, 0);
  ASSERT_EQ(backupRun().exitStatus, 0);
  // The same size and a new modification time: only the listing's "modified" tells.
  const fs::path ship = library() / "family/ship.jpg";
  fs::last_write_time(ship, fs::last_write_time(ship) - std::chrono::hours{24});
  std::ofstream(backup() / "2007/02/Canon1DmkIII.jpg", std::ios::binary | std::ios::app) << "x";

  const ProcessResult run = backupRun({.options = {"--verbose"}});

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out,
              AllOf(HasSubstr("copied family/ship/0 to "),
                    HasSubstr("copied trip/Canon1DmkIII/0 to "), HasSubstr(": 2 copied (")));
  EXPECT_EQ(filesOf(backup()), expectedBackup());
  EXPECT_EQ(fs::last_write_time(backup() / "2019/05/ship.jpg"), fs::last_write_time(ship));
}

// The listing's members of each file, as "assetId", "filename", size and "modified" of a state
// saved by the first version of the command, which kept no listing lines.
std::string formatOneState(const std::string& listing,
                           const std::map<std::string, fs::path>& copyOf,
                           const fs::path& backupFolder) {
  // Plain names only, so that each text goes into the row between quotes as it is.
  const auto quoted = [](const std::string& text) {
    if (text.find_first_of("\"\\") != std::string::npos) throw std::runtime_error("quote " + text);
    return "\"" + text + "\"";
  };
  std::string rows;
  for (const std::string& line : linesOf(listing)) {
    const auto record = parseJsonObject(line);
    if (!record) throw std::runtime_error("unexpected line " + line);
    const fs::path& path = copyOf.at(record->at("filename"));
    struct stat st {};
    if (::stat((backupFolder / path).c_str(), &st) != 0) throw std::runtime_error("no copy");
    const long long mtimeNs =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    rows += std::string(rows.empty() ? "" : ",") + "[" + quoted(record->at("assetId")) + "," +
            quoted(record->at("filename")) + "," + quoted(path.string()) + "," +
            record->at("size") + "," + quoted(record->at("modified")) + "," +
            std::to_string(st.st_size) + "," + std::to_string(mtimeNs) + "]";
  }
  return "{\"format\":1,\"files\":[" + rows + "]}\n";
}

TEST_F(BackupLibraryTest, AStateOfTheFirstFormatIsReadAndKeepsEveryPath) {
  // Files of names unique in the library, so that a row names its copy by file name alone.
  fs::remove(library() / "other/IMG_0001.jpg");
  fs::create_directory(backup());
  ASSERT_EQ(backupRun().exitStatus, 0);
  auto expected = expectedBackup();
  expected.erase("2016/09/IMG_0001 (2).jpg");
  ASSERT_EQ(filesOf(backup()), expected);
  // Each copy at a path of its own choosing, which only the state knows.
  const std::map<std::string, fs::path> copyOf = {
      {"IMG_0001.jpg", "kept/a.jpg"}, {"Canon1DmkIII.jpg", "kept/b.jpg"},
      {"ship.jpg", "kept/c.jpg"},     {"quicktime-jpeg.mov", "kept/d.mov"},
      {"no-exif.jpg", "kept/e.jpg"},
  };
  fs::create_directory(backup() / "kept");
  for (const auto& [path, bytes] : expected) {
    fs::rename(backup() / path, backup() / copyOf.at(fs::path(path).filename().string()));
  }
  ProcessOptions options;
  options.environment = toolEnvironment(library(), home());
  const ProcessResult listing = runProcess({kelBinary().string(), "list"}, options);
  ASSERT_EQ(listing.exitStatus, 0) << listing.err;
  writeFile(stateDir(backup()) / "state.json", formatOneState(listing.out, copyOf, backup()));
  fs::remove(backup() / "kept/c.jpg");
  const auto before = stampsOf(backup());

  const ProcessResult migrated = backupRun({.options = {"--verbose"}});

  ASSERT_EQ(migrated.exitStatus, 0) << migrated.err;
  EXPECT_THAT(migrated.err, IsEmpty());
  // Only the copy deleted by hand is copied, to the path the state gave it.
  EXPECT_EQ(migrated.out, "copied family/ship/0 to " + (backup() / "kept/c.jpg").string() +
                              "\nkel-photos-backup: " + library().string() + " -> " +
                              backup().string() + ": 1 copied (54.2 kB), 4 unchanged, 0 failed\n");
  for (const char* path : {"kept/a.jpg", "kept/b.jpg", "kept/d.mov", "kept/e.jpg"}) {
    EXPECT_EQ(stampOf(backup() / path), before.at(path)) << path;
  }
  const auto afterMigration = stampsOf(backup());

  const ProcessResult next = backupRun();

  ASSERT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_THAT(next.out, HasSubstr(": 0 copied (0 B), 5 unchanged, 0 failed"));
  EXPECT_EQ(stampsOf(backup()), afterMigration);
  add("family/ship.jpg", sample("ship.jpg") + "edited");
  EXPECT_THAT(backupRun({.options = {"--verbose"}}).out,
              StartsWith("copied family/ship/0 to " + (backup() / "kept/c.jpg").string() + "\n"));
  EXPECT_EQ(readFileBytes(backup() / "kept/c.jpg"), sample("ship.jpg") + "edited");
}

TEST_F(BackupLibraryTest, ADamagedStateIsSetAsideAndTheCopiesAreTakenOver) {
  const struct {
    const char* what;
    std::string (*damage)(const std::string&);
  } cases[] = {
      {"not JSON", [](const std::string&) { return std::string("{\"format\":2,\"cop"); }},
      {"cut short", [](const std::string& s) { return s.substr(0, s.size() - 10); }},
      {"an unknown format",
       [](const std::string&) { return std::string("{\"format\":99,\"files\":[]}\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(backup());
    fs::create_directory(backup());
    ASSERT_EQ(backupRun().exitStatus, 0);
    ASSERT_EQ(backupRun().exitStatus, 0);
    const fs::path state = stateDir(backup()) / "state.json";
    writeFile(state, c.damage(readFileBytes(state)));
    const auto before = stampsOf(backup());

    const ProcessResult run = backupRun();

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot read " + state.string()));
    EXPECT_THAT(run.out, HasSubstr(": 0 copied (0 B), 6 unchanged, 0 failed"));
    EXPECT_EQ(sortedEntryNames(stateDir(backup())),
              (std::vector<std::string>{"state.json", "state.json.damaged"}));
    EXPECT_EQ(filesOf(backup()), expectedBackup());
    for (const auto& [path, bytes] : expectedBackup()) {
      EXPECT_EQ(stampOf(backup() / path), before.at(path)) << path;
    }
  }
}

TEST_F(BackupLibraryTest, AChangedLibraryFileReplacesItsOwnCopyNeverAnother) {
  fs::create_directory(backup());
  ASSERT_EQ(backupRun().exitStatus, 0);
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
  expected["2016/09/IMG_0001.jpg"] = sample("Apple.jpg");
  EXPECT_EQ(filesOf(backup()), expected);
  EXPECT_EQ(stampOf(backup() / "2016/09/IMG_0001.jpg"), before.at("2016/09/IMG_0001.jpg"));
}

TEST_F(BackupLibraryTest, ARunKilledMidwayIsCleanedUpByTheNext) {
  fs::create_directory(backup());
  // Kills the backup run during its third export, after leaving a partial file in the export's
  // folder as an export killed at that moment would.
  const fs::path killer = wrapper("killing-kel-photos",
                                  "if [ \"$1\" = export ]; then\n"
                                  "  echo x >>'" +
                                      (tmp_.path() / "exports").string() +
                                      "'\n"
                                      "  if [ $(wc -l <'" +
                                      (tmp_.path() / "exports").string() +
                                      "') -eq 3 ]; then\n"
                                      "    printf partial >\"$3/.IMG_0001.jpg.Xa81.part\"\n"
                                      "    kill -9 $PPID; exit 1\n"
                                      "  fi\n"
                                      "fi");

  const ProcessResult killed = backupRun({.kel = killer});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  ASSERT_EQ(filesOf(backup()).size(), 2u) << "two copies were in place when the run was killed";

  const ProcessResult next = backupRun({.options = {"--verbose"}});

  ASSERT_EQ(next.exitStatus, 0) << next.err;
  // The copies of the killed run are taken over, not copied again beside themselves.
  EXPECT_EQ(filesOf(backup()), expectedBackup());
  EXPECT_THAT(next.out, HasSubstr(": 4 copied ("));
  EXPECT_EQ(sortedEntryNames(stateDir(backup())), std::vector<std::string>{"state.json"});
}

TEST_F(BackupLibraryTest, ALostStateTakesOverIdenticalCopiesAndKeepsOthersApart) {
  fs::create_directory(backup());
  ASSERT_EQ(backupRun().exitStatus, 0);
  fs::remove_all(stateDir(backup()));
  // A file the command did not write, where the library's next photo would go.
  writeFile(backup() / "2003/11/Sigma.jpg", "someone else's file");
  add("Sigma.jpg", sample("Sigma.jpg"));
  const auto before = stampsOf(backup());

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(": 1 copied ("));
  auto expected = expectedBackup();
  expected["2003/11/Sigma.jpg"] = "someone else's file";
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

  const ProcessResult healed = backupRun();
  ASSERT_EQ(healed.exitStatus, 0) << healed.err;
  EXPECT_THAT(healed.out, HasSubstr(": 1 copied ("));
  withoutShip["2019/05/ship.jpg"] = sample("ship.jpg");
  EXPECT_EQ(filesOf(backup()), withoutShip);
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

  EXPECT_EQ(run.exitStatus, kIncomplete);
  EXPECT_THAT(run.err, AllOf(HasSubstr("Cannot read folder private: Permission denied\n"),
                             HasSubstr("the listing of the library was incomplete")));
  EXPECT_EQ(filesOf(backup()), expectedBackup());
}

TEST_F(BackupLibraryTest, NoAccessToTheLibraryStopsWithStatus3) {
  fs::create_directory(backup());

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
  EXPECT_EQ(backupRun().exitStatus, 0);
}

TEST_F(BackupTest, NamesWithBlanksQuotesAndNewlinesAreCopiedIntact) {
  const std::vector<std::string> names = {"my \"best\" shot\nsecond line.jpg",
                                          "it's here.jpg",
                                          "-n.jpg",
                                          "back\\slash.jpg",
                                          "$(touch pwned).jpg",
                                          "*.jpg",
                                          "tab\there.jpg"};
  const std::string folder = "odd 'folder' \"$HOME\"\n";
  for (const auto& name : names) add(fs::path(folder) / name, sample("Apple.jpg") + name);
  fs::create_directory(backup());

  const ProcessResult run = backupRun();

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::map<std::string, std::string> expected;
  for (const auto& name : names) expected["2016/09/" + name] = sample("Apple.jpg") + name;
  EXPECT_EQ(filesOf(backup()), expected);
  EXPECT_FALSE(fs::exists(tmp_.path() / "pwned"));
}

}  // namespace
}  // namespace kel::testing
