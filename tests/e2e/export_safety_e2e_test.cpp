// export never costs the user data: not the original, not an earlier copy, not disk space, and
// every file the library lists can be exported to any folder the user names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"
#include "tests/support/mount_guard.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// Puts exports into situations where a careless copy would lose or damage data: writing onto the
// original, dying midway, running out of space, paths too long for one system call, closed
// standard descriptors, folder names that are not UTF-8 and unusual modes. Each test builds its
// own SampleLibrary, runs the tool as a separate process and then inspects the folder itself,
// because exit status and record alone would not show a leftover or a replaced file. The helpers
// read file identity, the printed path, the state of a running copy and folders deeper than
// PATH_MAX.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Follows links, as stat does. A path that cannot be read gives the zero identity, so two missing
// files compare equal; call it on files known to exist.
FileIdentity identityOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino};
}

// Anything other than one line holding a path comes back in angle brackets, so a failed comparison
// shows what the tool really printed.
std::string pathOfRecord(const ProcessResult& result) {
  const auto lines = linesOf(result.out);
  if (lines.size() != 1) return "<" + result.out + ">";
  const auto record = parseJsonObject(lines[0]);
  return record && record->count("path") ? record->at("path") : "<" + lines[0] + ">";
}

TEST(ExportSafetyE2e, ExportIntoTheOriginalsOwnFolderLeavesTheOriginalUntouched) {
  SampleLibrary library;
  const auto folder = library.root() / "2024/03";
  const auto original = folder / "IMG_5195.HEIC";
  const auto bytes = readFileBytes(original);
  const auto identity = identityOf(original);
  const auto entries = sortedEntryNames(folder);
  fs::create_directory_symlink(folder, library.scratch() / "linked");

  // All four spellings lead to the same folder, so comparing path strings would not reveal that
  // source and target are one file. The printed path keeps the spelling given: ../03 is not
  // normalised, while "." adds nothing to the folder.
  const struct {
    std::string outDir;
    std::optional<fs::path> workingDirectory;
    fs::path printed;
  } cases[] = {
      {folder.string(), std::nullopt, original},
      {(library.scratch() / "linked").string(), std::nullopt,
       library.scratch() / "linked/IMG_5195.HEIC"},
      {".", folder, original},
      {"../03", folder, folder / "../03/IMG_5195.HEIC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outDir);
    auto options = library.processOptions();
    options.workingDirectory = c.workingDirectory;
    const auto result =
        runProcess(library.commandLine({"export", "2024/03/IMG_5195/0", c.outDir}), options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "export-progress 2024/03/IMG_5195/0 100%\n");
    EXPECT_EQ(pathOfRecord(result), c.printed.string());
    EXPECT_TRUE(readFileBytes(original) == bytes);
    // Device and inode catch an original that was replaced by an identical copy, which the byte
    // comparison above would miss.
    EXPECT_EQ(identityOf(original), identity);
    EXPECT_EQ(sortedEntryNames(folder), entries);
  }
}

// Waits until the process has an open file in folder holding data: its copy is under way.
bool waitForCopyInProgress(int pid, const fs::path& folder) {
  const auto fds = fs::path("/proc") / std::to_string(pid) / "fd";
  // 3000 attempts with 10 ms between them give the copy about 30 seconds to start.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
      // Descriptors may close while they are being listed, so errors are collected in the code and
      // that entry is passed over. If the process has gone, the loop has no entries.
      const auto target = fs::read_symlink(entry.path(), error);
      struct stat info {};
      // The slash keeps a sibling such as out2 from matching out. stat goes through the
      // descriptor's entry, not the target path, so it reaches the open file even when that file
      // has no name in the folder.
      if (!error && target.native().starts_with(folder.native() + "/") &&
          ::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ExportSafetyE2e, AnExportEndedBySignalKeepsTheEarlierCopyAndLeavesNothingBehind) {
  SampleLibrary library;
  // Big enough to take several blocks, cheap on disk.
  const auto big = library.root() / "big.mp4";
  std::ofstream(big) << "x";
  // 48 << 20 is 50,331,648 bytes, of which only the first was written; the rest reads as zeros.
  fs::resize_file(big, 48 << 20);
  const auto out = library.scratch() / "out";
  fs::create_directories(out);

  // SIGKILL cannot be caught, so no cleanup in the tool can run for it. The folder must therefore
  // hold no unfinished file under a name of its own at any moment of the copy.
  for (const int signal : {SIGKILL, SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    std::ofstream(out / "big.mp4", std::ios::trunc) << "the earlier copy";
    auto options = library.processOptions();
    // The first progress line blocks the copy, so the signal finds it unfinished.
    options.stalledStandardError = true;
    StartedProcess process(library.commandLine({"export", "big/0", out.string()}), options);
    ASSERT_TRUE(waitForCopyInProgress(process.pid(), out));
    if (signal == SIGPIPE) {
      // SIGPIPE is provoked rather than sent: with the reading end closed, the tool's write to
      // standard error raises it.
      process.closeStandardError();
    } else {
      process.kill(signal);
    }
    const auto result = process.wait();
    // The process must die from the signal itself; catching it and exiting with a status would not
    // pass.
    EXPECT_EQ(result.signal, signal);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(sortedEntryNames(out), std::vector<std::string>{"big.mp4"});
    EXPECT_EQ(readFileBytes(out / "big.mp4"), "the earlier copy");
  }
}

TEST(ExportSafetyE2e, AFullDiskFailsWithNotEnoughSpaceAndKeepsWhatWasThere) {
  const struct {
    const char* name;
    std::optional<std::string> earlierCopy;
  } cases[] = {
      {"nothing there before", std::nullopt},
      {"an earlier copy", "the earlier copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleLibrary library;
    const auto small = library.scratch() / "small";
    // 64 << 10 is 65,536 bytes, less than the photo needs. The mount is declared after the library
    // and so is destroyed before it.
    auto mount = MountGuard::tmpfs(small, 64 << 10);
    if (!mount) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root with mount rights)";
    // Written after mounting, since a file put there earlier would be hidden beneath the mount.
    if (c.earlierCopy) writeFile(small / "IMG_5195.HEIC", *c.earlierCopy);
    const auto result = library.run({"export", "2024/03/IMG_5195/0", small.string()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    // Progress lines may come before the failure, so only the last line is compared.
    const auto lines = linesOf(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "Export failed for 2024/03/IMG_5195/0 [PHPhotosErrorDomain:3305]: No space left on "
              "device");
    if (c.earlierCopy) {
      EXPECT_EQ(sortedEntryNames(small), std::vector<std::string>{"IMG_5195.HEIC"});
      EXPECT_EQ(readFileBytes(small / "IMG_5195.HEIC"), *c.earlierCopy);
    } else {
      EXPECT_EQ(sortedEntryNames(small), std::vector<std::string>{});
    }
  }
}

// Makes the folders of path below base one at a time, relative to each other, since the whole
// path is too long for a single call; returns the last folder open.
int makeFolderChain(const fs::path& base, const std::vector<std::string>& names) {
  // An O_PATH descriptor is enough as the base for mkdirat and openat, which need only the next
  // name and never the full path.
  int folder = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const auto& name : names) {
    ::mkdirat(folder, name.c_str(), 0755);
    // The result of mkdirat is not checked, so folders that already exist are simply entered and
    // the function can also walk an existing chain. After a failed step the descriptor is -1, the
    // remaining calls fail too and -1 is returned. Otherwise the caller must close the result.
    const int next = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
  }
  return folder;
}

std::string readAt(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  // A marker instead of an empty string, so a missing file cannot pass for an empty one.
  if (fd < 0) return "<missing>";
  std::string bytes;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  ::close(fd);
  return bytes;
}

TEST(ExportSafetyE2e, LongestNamesAndPathsDeeperThanPathMaxExport) {
  SampleLibrary library;
  const std::string sample = readFileBytes(sampleFile("Apple.jpg"));
  // 251 letters plus ".jpg" make 255 bytes, the longest name Linux file systems commonly allow. A
  // temporary name formed by adding to it would not fit.
  const std::string stem(251, 'n');
  library.addSample("Apple.jpg", stem + ".jpg");
  // A library folder and an output folder, each deeper than PATH_MAX.
  const std::vector<std::string> chain(PATH_MAX / 200 + 2, std::string(200, 'd'));
  // With PATH_MAX at 4096 the chain has 4096 / 200 + 2 = 22 names, so relative is 22 * 200 + 21 =
  // 4421 characters long.
  std::string relative;
  for (const auto& name : chain) relative += (relative.empty() ? "" : "/") + name;
  const int deepInLibrary = makeFolderChain(library.root(), chain);
  ASSERT_GE(deepInLibrary, 0);
  const int copy = ::openat(deepInLibrary, "deep.jpg", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(copy, sample.data(), sample.size()), static_cast<ssize_t>(sample.size()));
  ::close(copy);
  const auto deepOut = library.scratch().string() + "/out/" + relative;

  const auto listed = library.run({"list"});
  EXPECT_NE(listed.out.find("\"id\":\"" + stem + "/0\""), std::string::npos);
  EXPECT_NE(listed.out.find("\"id\":\"" + relative + "/deep/0\""), std::string::npos);

  // Crosses both sources with both targets, so a long path is met when reading, when writing, and
  // on both sides at once.
  const struct {
    std::string id;
    std::string outDir;
    std::string name;
  } cases[] = {
      {stem + "/0", (library.scratch() / "flat").string(), stem + ".jpg"},
      {relative + "/deep/0", (library.scratch() / "flat").string(), "deep.jpg"},
      {stem + "/0", deepOut, stem + ".jpg"},
      {relative + "/deep/0", deepOut, "deep.jpg"},
  };
  for (const auto& c : cases) {
    // Traces lengths, because the texts themselves can run to thousands of characters.
    SCOPED_TRACE(c.id.size());
    SCOPED_TRACE(c.outDir.size());
    const auto result = library.run({"export", c.id, c.outDir});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(pathOfRecord(result), c.outDir + "/" + c.name);
    std::vector<std::string> outChain = {"out"};
    outChain.insert(outChain.end(), chain.begin(), chain.end());
    // The deep folder can be reached only step by step. Had the export not made it, this walk
    // would create it empty and readAt would then give "<missing>".
    const int folder = c.outDir == deepOut ? makeFolderChain(library.scratch(), outChain)
                                           : ::open(c.outDir.c_str(), O_PATH | O_DIRECTORY);
    EXPECT_TRUE(readAt(folder, c.name) == sample);
    ::close(folder);
  }
  ::close(deepInLibrary);
  // The temporary folder's own cleanup stops at PATH_MAX.
  runProcess({"/bin/rm", "-rf", library.root().string() + "/" + chain[0],
              library.scratch().string() + "/out"});
}

TEST(ExportSafetyE2e, ClosedStandardDescriptorsNeverReachTheExportedFile) {
  SampleLibrary library;
  const auto& source = library.root() / "clip.mp4";
  // A newly opened file gets the lowest free descriptor. With 1 or 2 closed, the copy could land
  // on that number and receive the record or the progress text among its bytes.
  const std::vector<std::vector<int>> closedSets = {{2}, {1}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : closedSets) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    const auto out = library.scratch() / ("out" + std::to_string(closed.size() + closed[0]));
    auto options = library.processOptions();
    options.closedDescriptors = closed;
    const auto result =
        runProcess(library.commandLine({"export", "clip/0", out.string()}), options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(readFileBytes(out / "clip.mp4") == readFileBytes(source));
    EXPECT_EQ(sortedEntryNames(out), std::vector<std::string>{"clip.mp4"});
  }
}

TEST(ExportSafetyE2e, OutputFolderThatIsNotUtf8IsUsedByteForByte) {
  SampleLibrary library;
  // E9 opens a three-byte sequence in UTF-8, so at the end of a name it is invalid.
  const auto out = library.scratch() / "caf\xE9";
  const auto result = library.run({"export", "clip/0", out.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(readFileBytes(out / "clip.mp4") == readFileBytes(library.root() / "clip.mp4"));
  // The record is still UTF-8: the folder's invalid byte shows as U+FFFD.
  EXPECT_EQ(pathOfRecord(result), (library.scratch() / "caf\xEF\xBF\xBD/clip.mp4").string());
  // The replacement character belongs to the printed record only; a folder of that name would mean
  // the converted text had been used as the path.
  EXPECT_FALSE(fs::exists(library.scratch() / "caf\xEF\xBF\xBD"));
}

TEST(ExportSafetyE2e, CopyHasTheOriginalsPermissionsLessTheUmask) {
  SampleLibrary library;
  const auto source = library.root() / "clip.mp4";
  // The copy's mode is the original's with the umask bits cleared: 0644 with umask 0077 gives
  // 0600, while 0600 with 0022 loses nothing. All cases write to the same file, so the last must
  // also raise the earlier copy's 0600 to 0644.
  const struct {
    mode_t original;
    mode_t umask;
    mode_t copy;
  } cases[] = {{0600, 0022, 0600}, {0644, 0077, 0600}, {0644, 0022, 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.original) + " " + std::to_string(c.umask));
    ASSERT_EQ(::chmod(source.c_str(), c.original), 0);
    const auto out = library.scratch() / "out";
    // The umask belongs to the whole test process and is inherited by the tool. It is put back
    // right after the run, before an assertion can leave the test.
    const mode_t previous = ::umask(c.umask);
    const auto result = library.run({"export", "clip/0", out.string()});
    ::umask(previous);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(::stat((out / "clip.mp4").c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, c.copy);
  }
}

}  // namespace
}  // namespace kel::testing
