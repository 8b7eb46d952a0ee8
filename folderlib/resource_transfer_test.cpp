#include "folderlib/resource_transfer.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;
using testing::readFileBytes;
using testing::sortedEntryNames;

std::string randomBytes(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(ResourceTransfer, EveryMethodCopiesTheBytesTimeAndNewFilePermissions) {
  FolderFixture fixture;
  const auto out = fixture.scratch() / "out";
  std::filesystem::create_directories(out);
  const mode_t mask = ::umask(0027);
  for (const auto method :
       {CopyMethod::fastest, CopyMethod::copyFileRange, CopyMethod::readWrite}) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(8 << 20) + 7}}) {
      const std::string data = randomBytes(size);
      const auto source = fixture.write("IMG.JPG", data);
      ::chmod(source.c_str(), 0400);
      fixture.setModified("IMG.JPG",
                          testing::utc(2021, 6, 7, 8, 9, 10) + std::chrono::microseconds(123456));
      const auto destination = out / "IMG.JPG";
      std::filesystem::remove(destination);

      std::vector<double> fractions;
      const auto error = transferFile(
          source, destination, [&](double f) { fractions.push_back(f); }, method);
      const std::string label =
          std::to_string(static_cast<int>(method)) + "/" + std::to_string(size);
      ASSERT_FALSE(error) << label << ": " << error->localizedDescription;
      EXPECT_TRUE(readFileBytes(destination) == data) << label;
      struct stat from {
      }, to{};
      ::stat(source.c_str(), &from);
      ::stat(destination.c_str(), &to);
      EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec) << label;
      EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec) << label;
      EXPECT_EQ(to.st_mode & 07777, 0640u) << label;
      ASSERT_FALSE(fractions.empty()) << label;
      EXPECT_EQ(fractions.back(), 1.0) << label;
      EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << label;
      EXPECT_EQ(std::count(fractions.begin(), fractions.end(), 1.0), 1) << label;
      if (size > (8 << 20) && method != CopyMethod::fastest) {
        EXPECT_GE(fractions.size(), 2u) << label << ": progress after each block";
      }
      EXPECT_EQ(sortedEntryNames(out), std::vector<std::string>{"IMG.JPG"}) << label;
    }
  }
  ::umask(mask);
}

TEST(ResourceTransfer, ReplacesWhatIsAtTheDestination) {
  FolderFixture fixture;
  const auto source = fixture.write("a.jpg", "new contents");
  const auto destination = fixture.scratch() / "a.jpg";
  std::ofstream(destination) << "an older and longer file";
  ASSERT_FALSE(transferFile(source, destination, {}));
  EXPECT_EQ(readFileBytes(destination), "new contents");
}

TEST(ResourceTransfer, FailuresSayWhyAndLeaveNothingBehind) {
  FolderFixture fixture;
  const auto out = fixture.scratch() / "out";
  std::filesystem::create_directories(out);
  ASSERT_EQ(::mkfifo((fixture.root() / "fifo.jpg").c_str(), 0644), 0);
  fixture.makeFolder("folder.jpg");
  fixture.write("ok.jpg");
  fixture.link("missing.jpg", "dangling.jpg");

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
    EXPECT_EQ(calls, 0) << c.source;
    EXPECT_TRUE(sortedEntryNames(out).empty()) << c.source;
  }
  const auto posix = transferFile(fixture.root() / "ok.jpg", out / "missing/x.jpg", {});
  EXPECT_EQ(posix->localizedDescription, "No such file or directory");
}

TEST(ResourceTransfer, FullDiskIsNotEnoughSpace) {
  FolderFixture fixture;
  const auto small = fixture.scratch() / "small";
  std::filesystem::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
  }
  const auto source = fixture.write("big.mov", randomBytes(1 << 20));
  const auto error = transferFile(source, small / "big.mov", {});
  const auto left = sortedEntryNames(small);
  ::umount2(small.c_str(), MNT_DETACH);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, photos::kPhotosErrorDomain);
  EXPECT_EQ(error->code, photos::kErrorNotEnoughSpace);
  EXPECT_EQ(error->localizedDescription, "No space left on device");
  EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace kel::folderlib
