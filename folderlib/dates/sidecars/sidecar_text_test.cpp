/*
 * Checks on real files in a temporary directory that reading stops at the limit, and that a path
 * which is no regular file gives nullopt, not an empty string.
 */
#include "folderlib/dates/sidecars/sidecar_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/process.h"

namespace kel::folderlib::sidecars {
namespace {

TEST(SidecarText, ReadsRegularFilesUpToTheLimit) {
  const kel::testing::TempDir dir;
  const auto small = (dir.path() / "a.xmp").string();
  std::ofstream(small) << "0123456789";
  EXPECT_EQ(readSidecarText(small), "0123456789");
  EXPECT_EQ(readSidecarText(small, 4), "0123");
  // With a limit of 0 the file is still opened and checked, so the result is empty text, not
  // nullopt.
  EXPECT_EQ(readSidecarText(small, 0), "");

  const auto empty = (dir.path() / "empty.json").string();
  std::ofstream{empty};
  EXPECT_EQ(readSidecarText(empty), "");
}

TEST(SidecarText, RefusesWhatIsNoRegularFile) {
  const kel::testing::TempDir dir;
  EXPECT_EQ(readSidecarText((dir.path() / "missing.xmp").string()), std::nullopt);
  // A directory can be opened read-only, so it is the file type check that refuses it.
  EXPECT_EQ(readSidecarText(dir.path().string()), std::nullopt);
  // A FIFO without a writer would block a plain open or read for ever.
  const auto fifo = (dir.path() / "pipe.xmp").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readSidecarText(fifo), std::nullopt);
}

}  // namespace
}  // namespace kel::folderlib::sidecars
