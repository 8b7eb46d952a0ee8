/*
 * Checks that a replacement file appears under its final name only on commit, complete, and that
 * every other ending leaves the folder as it was. Each test works in a fixture's scratch folder
 * through the sequence create, write to fd(), commit, and then compares the folder's entries and
 * contents. The first tests run for both kinds of temporary; the later ones concern named
 * temporaries, which are visible in the folder and so need cleaning up after killed writers and on
 * signals.
 */
#include "folderlib/replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "folderlib/long_path.h"
#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;
using testing::readFileBytes;
using testing::sortedEntryNames;

const TemporaryKind kKinds[] = {TemporaryKind::unnamedWhereSupported, TemporaryKind::named};

std::string label(TemporaryKind kind) { return kind == TemporaryKind::named ? "named" : "unnamed"; }

// A short write counts as a failure. The assertion leaves just this helper, not the test that
// called it.
void writeAll(int fd, const std::string& data) {
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

bool isTemporary(const std::string& name) {
  return name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

TEST(ReplacementFile, CommitNamesTheCompleteFileAndReplacesAnEarlierOne) {
  for (const auto kind : kKinds) {
    FolderFixture fixture;
    const auto folder = openDirectory(fixture.scratch().string());
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before the next step.
    std::ofstream(fixture.scratch() / "IMG.JPG") << "an earlier copy";
    ReplacementFile first;
    ASSERT_EQ(first.create(folder.get(), 0644, kind), 0) << label(kind);
    writeAll(first.fd(), "new data");
    // Data already written must not show under the final name until commit.
    EXPECT_EQ(readFileBytes(fixture.scratch() / "IMG.JPG"), "an earlier copy") << label(kind);
    ASSERT_EQ(first.commit("IMG.JPG"), 0) << label(kind);
    EXPECT_EQ(readFileBytes(fixture.scratch() / "IMG.JPG"), "new data") << label(kind);

    ReplacementFile second;
    ASSERT_EQ(second.create(folder.get(), 0644, kind), 0);
    writeAll(second.fd(), "fresh");
    ASSERT_EQ(second.commit("new.JPG"), 0) << label(kind);
    EXPECT_EQ(readFileBytes(fixture.scratch() / "new.JPG"), "fresh") << label(kind);
    // Byte order puts capitals first, hence "new.JPG" at the end. An exact list also proves that
    // no temporary is left over.
    EXPECT_EQ(sortedEntryNames(fixture.scratch()),
              (std::vector<std::string>{"IMG.JPG", "Pictures", "new.JPG"}))
        << label(kind);
  }
}

TEST(ReplacementFile, AFileNeverCommittedLeavesTheFolderAsItWas) {
  for (const auto kind : kKinds) {
    FolderFixture fixture;
    const auto folder = openDirectory(fixture.scratch().string());
    std::ofstream(fixture.scratch() / "IMG.JPG") << "an earlier copy";
    const auto before = sortedEntryNames(fixture.scratch());
    {
      // The inner block ends the object's life before the folder is listed, so its destructor has
      // to do the clean-up.
      ReplacementFile file;
      ASSERT_EQ(file.create(folder.get(), 0644, kind), 0);
      writeAll(file.fd(), "half of it");
    }
    EXPECT_EQ(sortedEntryNames(fixture.scratch()), before) << label(kind);
    EXPECT_EQ(readFileBytes(fixture.scratch() / "IMG.JPG"), "an earlier copy") << label(kind);
  }
}

TEST(ReplacementFile, FailedCommitKeepsWhatIsThereAndLeavesNoTemporary) {
  for (const auto kind : kKinds) {
    FolderFixture fixture;
    const auto folder = openDirectory(fixture.scratch().string());
    // A folder that holds a file cannot be replaced by a regular file, which forces commit to fail
    // at its last step.
    std::filesystem::create_directory(fixture.scratch() / "IMG.JPG");
    std::ofstream(fixture.scratch() / "IMG.JPG" / "inside") << "kept";
    const auto before = sortedEntryNames(fixture.scratch());
    {
      ReplacementFile file;
      ASSERT_EQ(file.create(folder.get(), 0644, kind), 0);
      writeAll(file.fd(), "data");
      // The error comes back as an errno value from the call itself. The temporary has to be gone
      // once the block ends.
      EXPECT_EQ(file.commit("IMG.JPG"), EISDIR) << label(kind);
    }
    EXPECT_EQ(sortedEntryNames(fixture.scratch()), before) << label(kind);
    EXPECT_EQ(readFileBytes(fixture.scratch() / "IMG.JPG" / "inside"), "kept");
  }
}

TEST(ReplacementFile, NamedTemporaryIsShortHiddenAndGoneAfterCommit) {
  FolderFixture fixture;
  const auto folder = openDirectory(fixture.scratch().string());
  ReplacementFile file;
  ASSERT_EQ(file.create(folder.get(), 0600, TemporaryKind::named), 0);
  auto names = sortedEntryNames(fixture.scratch());
  // "Pictures", which the fixture brings along, and the temporary, which is expected to sort
  // before it.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(isTemporary(names[0])) << names[0];
  EXPECT_LE(names[0].size(), 40u);
  // 255 bytes is the usual Linux limit for one name. create is never told the final name, so the
  // temporary's length cannot depend on it, and even the longest name can be committed.
  const std::string longest(255, 'n');
  ASSERT_EQ(file.commit(longest), 0);
  names = sortedEntryNames(fixture.scratch());
  EXPECT_EQ(names, (std::vector<std::string>{"Pictures", longest}));
}

TEST(ReplacementFile, StaleTemporariesGoButThoseOfRunningWritersAndOtherFilesStay) {
  FolderFixture fixture;
  const auto folder = openDirectory(fixture.scratch().string());
  // The form of a temporary is the prefix, 16 lower-case hex digits and the suffix.
  const std::string stale = std::string(kTemporaryPrefix) + "0123456789abcdef" + kTemporarySuffix;
  // Each name misses that form in one way: capital digits, 15 digits instead of 16, another
  // ending, or no prefix at all.
  const std::vector<std::string> kept = {
      std::string(kTemporaryPrefix) + "0123456789ABCDEF" + kTemporarySuffix,
      std::string(kTemporaryPrefix) + "0123456789abcde" + kTemporarySuffix,
      std::string(kTemporaryPrefix) + "0123456789abcdef.jpg",
      "IMG.JPG.part",
  };
  std::ofstream(fixture.scratch() / stale) << "left by a killed export";
  for (const auto& name : kept) std::ofstream(fixture.scratch() / name) << "not ours";
  // A temporary of a writer still at work, as another process would hold it.
  const std::string busy = std::string(kTemporaryPrefix) + "fedcba9876543210" + kTemporarySuffix;
  std::ofstream(fixture.scratch() / busy) << "being written";
  const int busyFd = ::open((fixture.scratch() / busy).c_str(), O_RDONLY | O_CLOEXEC);
  // A flock lock belongs to the open file description, so it also conflicts with a second open in
  // the same process. That is why this descriptor can play the part of another writer.
  ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);
  // A folder of that form is not a temporary either.
  const std::string folderNamed =
      std::string(kTemporaryPrefix) + "aaaaaaaaaaaaaaaa" + kTemporarySuffix;
  std::filesystem::create_directory(fixture.scratch() / folderNamed);

  // Must run while busyFd is open, since closing it gives up the lock that marks the file as in
  // use.
  removeStaleTemporaries(folder.get());
  ::close(busyFd);

  const auto names = sortedEntryNames(fixture.scratch());
  EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0);
  for (const auto& name : kept) EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  EXPECT_EQ(std::count(names.begin(), names.end(), busy), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), folderNamed), 1);
}

TEST(ReplacementFile, NamedCreationClearsStaleTemporariesFirst) {
  FolderFixture fixture;
  const auto folder = openDirectory(fixture.scratch().string());
  const std::string stale = std::string(kTemporaryPrefix) + "00000000deadbeef" + kTemporarySuffix;
  std::ofstream(fixture.scratch() / stale) << "left by a killed export";
  ReplacementFile file;
  // No explicit call to removeStaleTemporaries here: creating a named temporary has to do that
  // clean-up itself.
  ASSERT_EQ(file.create(folder.get(), 0600, TemporaryKind::named), 0);
  ASSERT_EQ(file.commit("IMG.JPG"), 0);
  EXPECT_EQ(sortedEntryNames(fixture.scratch()), (std::vector<std::string>{"IMG.JPG", "Pictures"}));
}

TEST(ReplacementFileDeathTest, ANamedTemporaryIsRemovedWhenASignalEndsTheProcess) {
  // In this style the child starts the test program anew instead of going on from a bare fork,
  // which is more reliable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    FolderFixture fixture;
    // The child never runs the destructor of `file`: the signal ends it, and _Exit runs no
    // destructors either. Codes 3 and 4 mean that the preparation failed, 5 that the process
    // outlived the signal; any of them fails the test, which demands death by that very signal.
    EXPECT_EXIT(
        {
          const auto folder = openDirectory(fixture.scratch().string());
          ReplacementFile file;
          if (file.create(folder.get(), 0600, TemporaryKind::named) != 0) std::_Exit(3);
          if (::write(file.fd(), "part", 4) != 4) std::_Exit(4);
          ::raise(signal);
          std::_Exit(5);
        },
        ::testing::KilledBySignal(signal), "")
        << strsignal(signal);
    EXPECT_EQ(sortedEntryNames(fixture.scratch()), std::vector<std::string>{"Pictures"})
        << strsignal(signal);
  }
}

TEST(ReplacementFile, SignalActionsAreRestoredAfterCommitAndIgnoredSignalsStayIgnored) {
  FolderFixture fixture;
  const auto folder = openDirectory(fixture.scratch().string());
  struct sigaction ignore {
  }, before{}, during{}, after{};
  // SIGHUP is set to ignored before create, as nohup does for the programs it starts.
  ignore.sa_handler = SIG_IGN;
  // Signal actions belong to the whole process, so the old one is kept and put back for the tests
  // that follow.
  struct sigaction previousHup {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previousHup), 0);
  ::sigaction(SIGTERM, nullptr, &before);

  ReplacementFile file;
  ASSERT_EQ(file.create(folder.get(), 0600, TemporaryKind::named), 0);
  ::sigaction(SIGTERM, nullptr, &during);
  struct sigaction hup {};
  ::sigaction(SIGHUP, nullptr, &hup);
  // `file` is still alive when the actions are read again, so it is commit that must restore them,
  // not the destructor.
  ASSERT_EQ(file.commit("IMG.JPG"), 0);
  ::sigaction(SIGTERM, nullptr, &after);
  ::sigaction(SIGHUP, &previousHup, nullptr);

  // While the named temporary exists, SIGTERM has another handler than before; the ignored SIGHUP
  // must not get one, or a process meant to survive a hang-up would die of it.
  EXPECT_NE(during.sa_handler, before.sa_handler);
  EXPECT_EQ(hup.sa_handler, SIG_IGN);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace kel::folderlib
