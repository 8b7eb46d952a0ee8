#include "folderlib/shares/local_file_systems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <thread>

#include "tests/support/process.h"

namespace kel::folderlib::shares {
namespace {

TEST(LocalFileSystems, AsksOncePerDeviceFromAnyThread) {
  const kel::testing::TempDir dir;
  struct stat info {};
  ASSERT_EQ(::stat(dir.path().c_str(), &info), 0);
  LocalFileSystems local;
  // The system's temporary folder is on a disk or in memory wherever the tests run.
  bool answers[2] = {};
  std::thread other([&] { answers[0] = local.holds(info.st_dev, dir.path()); });
  answers[1] = local.holds(info.st_dev, dir.path());
  other.join();
  EXPECT_TRUE(answers[0]);
  EXPECT_TRUE(answers[1]);
  // Known by its device from then on, whatever the path.
  EXPECT_TRUE(local.holds(info.st_dev, "/nonexistent/path"));
  struct stat proc {};
  ASSERT_EQ(::stat("/proc/self", &proc), 0);
  EXPECT_FALSE(local.holds(proc.st_dev, "/proc/self"));
  EXPECT_FALSE(local.holds(static_cast<dev_t>(-1), "/nonexistent/path"));
}

}  // namespace
}  // namespace kel::folderlib::shares
