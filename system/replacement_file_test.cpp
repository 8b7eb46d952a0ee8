/*
 * Exercises ReplacementFile through its life of create, write, commit or destruction, and looks at
 * the folder from outside after each stage. Tests that concern both ways of holding the unfinished
 * file loop over kKinds, while those about hidden names, stale files and signals ask for a named
 * temporary directly. The folder descriptor is opened first and outlives the ReplacementFile,
 * which keeps just its number and uses it again in commit and in the destructor.
 */
#include "system/replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "system/long_path.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::system {
namespace {

using kel::testing::readFileBytes;
using kel::testing::sortedEntryNames;
using kel::testing::TempDir;

// Where the file system lacks O_TMPFILE, create falls back to a named temporary, so both entries
// then take the same way.
const TemporaryKind kKinds[] = {TemporaryKind::unnamedWhereSupported, TemporaryKind::named};

std::string label(TemporaryKind kind) { return kind == TemporaryKind::named ? "named" : "unnamed"; }

// A short write counts as a failure too. ASSERT_EQ returns from this helper alone, so the calling
// test records the failure but goes on.
void writeAll(int fd, const std::string& data) {
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

// Looser than the check in removeStaleTemporaries, which also wants exactly 16 lowercase hex
// digits between prefix and suffix.
bool isTemporary(const std::string& name) {
  return name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

TEST(ReplacementFile, CommitNamesTheCompleteFileAndReplacesAnEarlierOne) {
  for (const auto kind : kKinds) {
    TempDir temp;
    const auto folder = openDirectory(temp.path().string());
    std::ofstream(temp.path() / "IMG.JPG") << "an earlier copy";
    ReplacementFile first;
    ASSERT_EQ(first.create(folder.get(), 0644, kind), 0) << label(kind);
    writeAll(first.fd(), "new data");
    // Data already written must not show under the final name before commit.
    EXPECT_EQ(readFileBytes(temp.path() / "IMG.JPG"), "an earlier copy") << label(kind);
    ASSERT_EQ(first.commit("IMG.JPG"), 0) << label(kind);
    EXPECT_EQ(readFileBytes(temp.path() / "IMG.JPG"), "new data") << label(kind);

    // The name is free this time, so an unnamed file is linked straight to it. The first commit
    // met an existing name, where linkat gives EEXIST and the file goes through a hidden link and
    // a rename.
    ReplacementFile second;
    ASSERT_EQ(second.create(folder.get(), 0644, kind), 0);
    writeAll(second.fd(), "fresh");
    ASSERT_EQ(second.commit("new.JPG"), 0) << label(kind);
    EXPECT_EQ(readFileBytes(temp.path() / "new.JPG"), "fresh") << label(kind);
    EXPECT_EQ(sortedEntryNames(temp.path()), (std::vector<std::string>{"IMG.JPG", "new.JPG"}))
        << label(kind);
  }
}

TEST(ReplacementFile, AFileNeverCommittedLeavesTheFolderAsItWas) {
  for (const auto kind : kKinds) {
    TempDir temp;
    const auto folder = openDirectory(temp.path().string());
    std::ofstream(temp.path() / "IMG.JPG") << "an earlier copy";
    const auto before = sortedEntryNames(temp.path());
    {
      // The inner scope runs the destructor before the folder is listed again.
      ReplacementFile file;
      ASSERT_EQ(file.create(folder.get(), 0644, kind), 0);
      writeAll(file.fd(), "half of it");
    }
    EXPECT_EQ(sortedEntryNames(temp.path()), before) << label(kind);
    EXPECT_EQ(readFileBytes(temp.path() / "IMG.JPG"), "an earlier copy") << label(kind);
  }
}

TEST(ReplacementFile, FailedCommitKeepsWhatIsThereAndLeavesNoTemporary) {
  for (const auto kind : kKinds) {
    TempDir temp;
    const auto folder = openDirectory(temp.path().string());
    // A regular file cannot be renamed over a folder, so commit gets as far as renameat and fails
    // there with EISDIR. By then even the unnamed kind has a hidden link, which the destructor
    // must remove.
    std::filesystem::create_directory(temp.path() / "IMG.JPG");
    std::ofstream(temp.path() / "IMG.JPG" / "inside") << "kept";
    const auto before = sortedEntryNames(temp.path());
    {
      ReplacementFile file;
      ASSERT_EQ(file.create(folder.get(), 0644, kind), 0);
      writeAll(file.fd(), "data");
      EXPECT_EQ(file.commit("IMG.JPG"), EISDIR) << label(kind);
    }
    EXPECT_EQ(sortedEntryNames(temp.path()), before) << label(kind);
    EXPECT_EQ(readFileBytes(temp.path() / "IMG.JPG" / "inside"), "kept");
  }
}

TEST(ReplacementFile, NamedTemporaryIsShortHiddenAndGoneAfterCommit) {
  TempDir temp;
  const auto folder = openDirectory(temp.path().string());
  ReplacementFile file;
  ASSERT_EQ(file.create(folder.get(), 0600, TemporaryKind::named), 0);
  auto names = sortedEntryNames(temp.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(isTemporary(names[0])) << names[0];
  // The name has 33 bytes: 12 of prefix, 16 hex digits and 5 of suffix.
  EXPECT_LE(names[0].size(), 40u);
  // 255 bytes is the usual limit for one name on Linux. The temporary's name does not build on the
  // final one, so a name of full length still works.
  const std::string longest(255, 'n');
  ASSERT_EQ(file.commit(longest), 0);
  names = sortedEntryNames(temp.path());
  EXPECT_EQ(names, (std::vector<std::string>{longest}));
}

TEST(ReplacementFile, StaleTemporariesGoButThoseOfRunningWritersAndOtherFilesStay) {
  TempDir temp;
  const auto folder = openDirectory(temp.path().string());
  const std::string stale = std::string(kTemporaryPrefix) + "0123456789abcdef" + kTemporarySuffix;
  // Each name misses the pattern in one way: uppercase digits, 15 digits instead of 16, another
  // suffix, no prefix.
  const std::vector<std::string> kept = {
      std::string(kTemporaryPrefix) + "0123456789ABCDEF" + kTemporarySuffix,
      std::string(kTemporaryPrefix) + "0123456789abcde" + kTemporarySuffix,
      std::string(kTemporaryPrefix) + "0123456789abcdef.jpg",
      "IMG.JPG.part",
  };
  // The stream is closed at the end of the statement and holds no lock, as after a writer that has
  // ended.
  std::ofstream(temp.path() / stale) << "left by a killed export";
  for (const auto& name : kept) std::ofstream(temp.path() / name) << "not ours";
  // A temporary of a writer still at work, as another process would hold it.
  const std::string busy = std::string(kTemporaryPrefix) + "fedcba9876543210" + kTemporarySuffix;
  std::ofstream(temp.path() / busy) << "being written";
  // An flock lock belongs to the open file description, so this separate open conflicts with the
  // one in removeStaleTemporaries even within one process. The descriptor must stay open until the
  // cleanup has run.
  const int busyFd = ::open((temp.path() / busy).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);
  // A folder of that form is not a temporary either.
  const std::string folderNamed =
      std::string(kTemporaryPrefix) + "aaaaaaaaaaaaaaaa" + kTemporarySuffix;
  // It can be opened for reading, so the test for a regular file is what makes the cleanup pass
  // over it.
  std::filesystem::create_directory(temp.path() / folderNamed);

  removeStaleTemporaries(folder.get());
  ::close(busyFd);

  const auto names = sortedEntryNames(temp.path());
  EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0);
  for (const auto& name : kept) EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  EXPECT_EQ(std::count(names.begin(), names.end(), busy), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), folderNamed), 1);
}

TEST(ReplacementFile, NamedCreationClearsStaleTemporariesFirst) {
  TempDir temp;
  const auto folder = openDirectory(temp.path().string());
  const std::string stale = std::string(kTemporaryPrefix) + "00000000deadbeef" + kTemporarySuffix;
  std::ofstream(temp.path() / stale) << "left by a killed export";
  ReplacementFile file;
  // The cleanup runs within create on the named way; an unnamed file that succeeds returns before
  // reaching it.
  ASSERT_EQ(file.create(folder.get(), 0600, TemporaryKind::named), 0);
  ASSERT_EQ(file.commit("IMG.JPG"), 0);
  EXPECT_EQ(sortedEntryNames(temp.path()), (std::vector<std::string>{"IMG.JPG"}));
}

TEST(ReplacementFileDeathTest, ANamedTemporaryIsRemovedWhenASignalEndsTheProcess) {
  // This style runs the death test's statement in a newly executed process, not just a forked
  // copy, which suits a test program that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    TempDir temp;
    // The handler raises the signal again under its default action, so the process must die by the
    // signal itself. Exit codes 3, 4 and 5 tell a failed create, a failed write and a survived
    // signal apart.
    EXPECT_EXIT(
        {
          const auto folder = openDirectory(temp.path().string());
          ReplacementFile file;
          if (file.create(folder.get(), 0600, TemporaryKind::named) != 0) std::_Exit(3);
          if (::write(file.fd(), "part", 4) != 4) std::_Exit(4);
          ::raise(signal);
          std::_Exit(5);
        },
        ::testing::KilledBySignal(signal), "")
        << strsignal(signal);
    EXPECT_EQ(sortedEntryNames(temp.path()), std::vector<std::string>{}) << strsignal(signal);
  }
}

TEST(ReplacementFile, SignalActionsAreRestoredAfterCommitAndIgnoredSignalsStayIgnored) {
  TempDir temp;
  const auto folder = openDirectory(temp.path().string());
  struct sigaction ignore {
  }, before{}, during{}, after{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previousHup {};
  // SIGHUP must be ignored before create, which reads the current actions as it installs its
  // handler.
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previousHup), 0);
  ::sigaction(SIGTERM, nullptr, &before);

  ReplacementFile file;
  ASSERT_EQ(file.create(folder.get(), 0600, TemporaryKind::named), 0);
  ::sigaction(SIGTERM, nullptr, &during);
  struct sigaction hup {};
  ::sigaction(SIGHUP, nullptr, &hup);
  ASSERT_EQ(file.commit("IMG.JPG"), 0);
  ::sigaction(SIGTERM, nullptr, &after);
  ::sigaction(SIGHUP, &previousHup, nullptr);

  // The handler is in place between create and commit; afterwards SIGTERM has its earlier action
  // again, while SIGHUP was left alone throughout.
  EXPECT_NE(during.sa_handler, before.sa_handler);
  EXPECT_EQ(hup.sa_handler, SIG_IGN);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace kel::system
