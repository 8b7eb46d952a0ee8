/*
 * Runs transferFile on real files and judges it by what is on disk afterwards: contents, times,
 * permission bits, and the names in the destination folder. Sources are written under the
 * fixture's root, and copies go mostly to its scratch folder. Several tests loop over the copy
 * methods and temporary kinds, so the slower paths run even where a faster one would succeed.
 * Checks of the folder listing catch a leftover temporary file, and the progress handler's record
 * shows which reports were made. The umask belongs to the whole process, so the tests that change
 * it put the old value back.
 */
#include "folderlib/resource_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "folderlib/test_support/folder_fixture.h"
#include "system/long_path.h"
#include "tests/support/mount_guard.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;
using testing::readFileBytes;
using testing::sortedEntryNames;

// The size is the seed, so a given size yields the same bytes on every run and a failure can be
// repeated.
std::string randomBytes(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Makes 18 transfers: two temporary kinds, three methods and three sizes.
TEST(ResourceTransfer, EveryMethodCopiesTheBytesTimeAndPermissions) {
  FolderFixture fixture;
  const auto out = fixture.scratch() / "out";
  std::filesystem::create_directories(out);
  // 0027 takes away group write and everything for others, none of which the source's 0400 has, so
  // the copy must still come out as 0400.
  const mode_t mask = ::umask(0027);
  for (const auto temporary :
       {system::TemporaryKind::unnamedWhereSupported, system::TemporaryKind::named}) {
    for (const auto method :
         {CopyMethod::fastest, CopyMethod::copyFileRange, CopyMethod::readWrite}) {
      // No data at all, a single short block, and two full 8 MiB blocks followed by a tail of 7
      // bytes.
      for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(16 << 20) + 7}}) {
        const std::string data = randomBytes(size);
        const auto source = fixture.write("IMG.JPG", data);
        ::chmod(source.c_str(), 0400);
        // The time has a fraction of a second, so a copy that carried over whole seconds only
        // would fail the tv_nsec check.
        fixture.setModified("IMG.JPG",
                            testing::utc(2021, 6, 7, 8, 9, 10) + std::chrono::microseconds(123456));
        const auto destination = out / "IMG.JPG";
        // Each round starts without a destination, so the bytes compared below cannot be left from
        // the round before.
        std::filesystem::remove(destination);

        std::vector<double> fractions;
        const auto error = transferFile(
            source, destination, [&](double f) { fractions.push_back(f); }, method, temporary);
        const std::string label = std::to_string(static_cast<int>(temporary)) + "/" +
                                  std::to_string(static_cast<int>(method)) + "/" +
                                  std::to_string(size);
        ASSERT_FALSE(error) << label << ": " << error->localizedDescription;
        EXPECT_TRUE(readFileBytes(destination) == data) << label;
        struct stat from {
        }, to{};
        ::stat(source.c_str(), &from);
        ::stat(destination.c_str(), &to);
        EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec) << label;
        EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec) << label;
        EXPECT_EQ(to.st_mode & 07777, 0400u) << label;
        ASSERT_FALSE(fractions.empty()) << label;
        EXPECT_EQ(fractions.back(), 1.0) << label;
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << label;
        // Even one byte, whose only block already makes the fraction 1.0, gives a single such
        // report, because advance holds it back and finish sends it.
        EXPECT_EQ(std::count(fractions.begin(), fractions.end(), 1.0), 1) << label;
        // A clone moves no blocks and reports only the end, so fastest is left out. For full
        // blocks of the large size, the first reports about 0.5, the second rounds to 100 % and is
        // held back, and finish adds 1.0: two reports.
        if (size > (8 << 20) && method != CopyMethod::fastest) {
          EXPECT_GE(fractions.size(), 2u) << label << ": progress after each block";
        }
        EXPECT_EQ(sortedEntryNames(out), std::vector<std::string>{"IMG.JPG"}) << label;
      }
    }
  }
  ::umask(mask);
}

TEST(ResourceTransfer, PermissionsAreTheSourcesLessTheUmask) {
  FolderFixture fixture;
  const auto source = fixture.write("IMG.JPG", "data");
  const auto destination = fixture.scratch() / "IMG.JPG";
  // Expected is source & 0777 & ~umask. For 04755 under 0022 the set-user-ID bit goes first,
  // leaving 0755, from which the umask removes nothing; 01777 loses its sticky bit and then both
  // write bits, also giving 0755.
  const struct {
    mode_t source;
    mode_t umask;
    mode_t copy;
  } cases[] = {
      {0600, 0022, 0600}, {0644, 0077, 0600},  {0644, 0022, 0644},  {0755, 0002, 0755},
      {0444, 0000, 0444}, {04755, 0022, 0755}, {01777, 0022, 0755},
  };
  for (const auto& c : cases) {
    // Over an earlier copy of other permissions: the new file does not inherit them.
    std::filesystem::remove(destination);
    std::ofstream(destination) << "earlier";
    ::chmod(destination.c_str(), 0666);
    ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
    // The umask is changed for the transfer alone and restored before an assertion can leave the
    // test.
    const mode_t mask = ::umask(c.umask);
    const auto error = transferFile(source, destination, {});
    ::umask(mask);
    ASSERT_FALSE(error) << error->localizedDescription;
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.copy) << std::oct << c.source << " under " << c.umask;
    EXPECT_EQ(readFileBytes(destination), "data");
  }
}

// A last block that brings the copy to 99.5 % or more would show as a second 100 % line.
TEST(ResourceTransfer, OnlyTheEndReportsOneHundredPercent) {
  FolderFixture fixture;
  // After the first full block 8388608 of 8389608 bytes are done, a fraction of 0.99988 that
  // rounds to 100 %, so it must not be reported.
  const auto source = fixture.write("big.mov", randomBytes((8 << 20) + 1000));
  const auto out = fixture.scratch() / "out";
  std::filesystem::create_directories(out);
  // fastest is not used, since a successful clone would report no blocks and prove nothing here.
  for (const auto method : {CopyMethod::copyFileRange, CopyMethod::readWrite}) {
    std::vector<double> fractions;
    ASSERT_FALSE(transferFile(
        source, out / "big.mov", [&](double f) { fractions.push_back(f); }, method));
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    for (std::size_t i = 0; i + 1 < fractions.size(); ++i) {
      EXPECT_LT(std::llround(fractions[i] * 100), 100) << fractions[i];
    }
  }
}

// Sameness is decided by device and inode, not by comparing paths. The hard link has the source's
// inode itself, while alias.jpg is recognised only by the second lookup, which follows the link.
TEST(ResourceTransfer, ExportingAFileOntoItselfLeavesItUntouched) {
  FolderFixture fixture;
  const auto source = fixture.write("2024/IMG_1.jpg", "the only copy");
  fixture.setModified("2024/IMG_1.jpg", testing::utc(2020, 1, 2));
  struct stat before {};
  ::stat(source.c_str(), &before);
  std::filesystem::create_directory_symlink(fixture.root() / "2024", fixture.scratch() / "linked");
  std::filesystem::create_hard_link(source, fixture.root() / "2024/hard.jpg");
  std::filesystem::create_symlink(source, fixture.root() / "2024/alias.jpg");
  const std::filesystem::path destinations[] = {
      source,
      fixture.root() / "2024/./IMG_1.jpg",
      fixture.scratch() / "linked/IMG_1.jpg",
      fixture.root() / "2024/hard.jpg",
      fixture.root() / "2024/alias.jpg",
  };
  for (const auto& destination : destinations) {
    std::vector<double> fractions;
    const auto error = transferFile(source, destination, [&](double f) { fractions.push_back(f); });
    ASSERT_FALSE(error) << destination << ": " << error->localizedDescription;
    // The early return still reports the end once, so a caller sees a finished export.
    EXPECT_EQ(fractions, std::vector<double>{1.0}) << destination;
    EXPECT_EQ(readFileBytes(source), "the only copy") << destination;
    struct stat after {};
    ::stat(source.c_str(), &after);
    // A replacement would put a new file, with another inode, under the name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  }
  EXPECT_EQ(sortedEntryNames(fixture.root() / "2024"),
            (std::vector<std::string>{"IMG_1.jpg", "alias.jpg", "hard.jpg"}));
  EXPECT_TRUE(std::filesystem::is_symlink(fixture.root() / "2024/alias.jpg"));
}

TEST(ResourceTransfer, LongestNamesAndPathsLongerThanPathMax) {
  FolderFixture fixture;
  // 255 bytes is the usual limit for a name on Linux, so a temporary name made by lengthening the
  // destination's would not fit.
  const std::string longest(255, 'n');
  // Folders of 200-byte names, made one below the other: the whole path is too long for mkdir.
  const std::string segment(200, 'd');
  std::string deep = fixture.scratch().string();
  int folder = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Each step adds 201 characters and moves the descriptor one folder down, so no call gets more
  // than a single name. Afterwards folder refers to the deepest folder.
  while (deep.size() <= 2 * PATH_MAX) {
    ASSERT_EQ(::mkdirat(folder, segment.c_str(), 0755), 0);
    const int next = ::openat(folder, segment.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
    deep += "/" + segment;
  }
  const int file = ::openat(folder, longest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "deep data", 9), 9);
  ::close(file);
  const auto flat = fixture.write(longest, "flat data");

  // The second destination swaps the first four characters for "copy" and so stays at 255 bytes.
  // The last row has the same source and destination, which ends in the early return at any path
  // length.
  const struct {
    std::filesystem::path source;
    std::filesystem::path destination;
    const char* data;
  } cases[] = {
      {flat, fixture.scratch() / longest, "flat data"},
      {deep + "/" + longest, fixture.scratch() / ("copy" + longest.substr(4)), "deep data"},
      {flat, deep + "/" + segment.substr(0, 100), "flat data"},
      {deep + "/" + longest, deep + "/" + longest, "deep data"},
  };
  for (const auto& c : cases) {
    // The second round finds the first round's copy in place and has to replace it.
    for (const auto temporary :
         {system::TemporaryKind::unnamedWhereSupported, system::TemporaryKind::named}) {
      const auto error = transferFile(c.source, c.destination, {}, CopyMethod::fastest, temporary);
      ASSERT_FALSE(error) << c.destination.native().size() << ": " << error->localizedDescription;
      // The copy is read back through its folder as well, because open refuses a path longer than
      // PATH_MAX.
      const auto parent = system::openParentDirectory(c.destination.native());
      const int copy = ::openat(parent.fd.get(), parent.name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(copy, 0);
      char data[32] = {};
      // The read is an argument, so it fills data before the string is built from it. The buffer
      // has room for more than the nine bytes expected, so surplus bytes would show.
      EXPECT_EQ(std::string(data, static_cast<std::size_t>(::read(copy, data, sizeof data))),
                c.data);
      ::close(copy);
    }
  }
  ::close(folder);
}

TEST(ResourceTransfer, ReplacesWhatIsAtTheDestination) {
  FolderFixture fixture;
  const auto source = fixture.write("a.jpg", "new contents");
  const auto destination = fixture.scratch() / "a.jpg";
  // The old file is longer, so writing over it without truncating would leave its tail behind the
  // new contents.
  std::ofstream(destination) << "an older and longer file";
  ASSERT_FALSE(transferFile(source, destination, {}));
  EXPECT_EQ(readFileBytes(destination), "new contents");
}

TEST(ResourceTransfer, FailuresSayWhyAndLeaveNothingBehind) {
  FolderFixture fixture;
  const auto out = fixture.scratch() / "out";
  std::filesystem::create_directories(out);
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test; the type
  // is checked before the open.
  ASSERT_EQ(::mkfifo((fixture.root() / "fifo.jpg").c_str(), 0644), 0);
  fixture.makeFolder("folder.jpg");
  fixture.write("ok.jpg");
  fixture.link("missing.jpg", "dangling.jpg");

  // A dangling link gives ENOENT and a path below a regular file ENOTDIR, and both count as a
  // missing source. The last two rows have a good source and fail at the destination, so they keep
  // their errno values.
  const struct {
    std::filesystem::path source;
    std::filesystem::path destination;
    const char* domain;
    std::int64_t code;
  } cases[] = {
      {fixture.root() / "gone.jpg", out / "x.jpg", photos::kPhotosErrorDomain, 3303},
      {fixture.root() / "dangling.jpg", out / "x.jpg", photos::kPhotosErrorDomain, 3303},
      {fixture.root() / "ok.jpg/below", out / "x.jpg", photos::kPhotosErrorDomain, 3303},
      {fixture.root() / "fifo.jpg", out / "x.jpg", photos::kPhotosErrorDomain, 3302},
      {fixture.root() / "folder.jpg", out / "x.jpg", photos::kPhotosErrorDomain, 3302},
      {fixture.root() / "ok.jpg", out / "missing/x.jpg", photos::kPosixErrorDomain, ENOENT},
      {fixture.root() / "ok.jpg", out, photos::kPosixErrorDomain, EISDIR},
  };
  for (const auto& c : cases) {
    int calls = 0;
    const auto error = transferFile(c.source, c.destination, [&](double) { ++calls; });
    ASSERT_TRUE(error) << c.source;
    EXPECT_EQ(error->domain, c.domain) << c.source;
    EXPECT_EQ(error->code, c.code) << c.source;
    EXPECT_FALSE(error->localizedDescription.empty());
    // These failures all come before any data is copied, so progress must stay silent.
    EXPECT_EQ(calls, 0) << c.source;
    EXPECT_TRUE(sortedEntryNames(out).empty()) << c.source;
  }
  const auto posix = transferFile(fixture.root() / "ok.jpg", out / "missing/x.jpg", {});
  EXPECT_EQ(posix->localizedDescription, "No such file or directory");
}

TEST(ResourceTransfer, FullDiskIsNotEnoughSpace) {
  FolderFixture fixture;
  const auto small = fixture.scratch() / "small";
  // The file system holds 256 KiB and the source is 1 MiB, so the copy runs out of space partway.
  auto mount = kel::testing::MountGuard::tmpfs(small, 256 << 10);
  if (!mount) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
  const auto source = fixture.write("big.mov", randomBytes(1 << 20));
  std::ofstream(small / "big.mov") << "an earlier copy";
  std::vector<std::optional<photos::PlatformError>> errors;
  for (const auto temporary :
       {system::TemporaryKind::unnamedWhereSupported, system::TemporaryKind::named}) {
    errors.push_back(transferFile(source, small / "big.mov", {}, CopyMethod::fastest, temporary));
  }
  // Looked at after both attempts, so a leftover from either temporary kind would show up here.
  const auto left = sortedEntryNames(small);
  const auto kept = readFileBytes(small / "big.mov");
  for (const auto& error : errors) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, photos::kPhotosErrorDomain);
    EXPECT_EQ(error->code, photos::kErrorNotEnoughSpace);
    EXPECT_EQ(error->localizedDescription, "No space left on device");
  }
  EXPECT_EQ(left, std::vector<std::string>{"big.mov"});
  EXPECT_EQ(kept, "an earlier copy");
}

}  // namespace
}  // namespace kel::folderlib
