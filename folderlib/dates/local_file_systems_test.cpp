#include "folderlib/dates/local_file_systems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <thread>

#include "tests/support/process.h"

namespace kel::folderlib {
namespace {

TEST(LocalFileSystems, KnowsLocalTypesAndDistrustsTheRest) {
  const std::pair<long, bool> cases[] = {
      {0xEF53, true},       // ext4
      {0x58465342, true},   // xfs
      {0x9123683E, true},   // btrfs
      {0x01021994, true},   // tmpfs
      {0x794C7630, true},   // overlay
      {0x4D44, true},       // vfat
      {0x65735546, false},  // fuse: sshfs, rclone, cloud drives, ntfs-3g
      {0x6969, false},      // nfs
      {0xFF534D42, false},  // cifs
      {0xFE534D42, false},  // smb2
      {0x01021997, false},  // 9p
      {0x00C36400, false},  // ceph
      {0x5346414F, false},  // afs
      {0x9FA0, false},      // proc
      {0, false},           // unknown
      // btrfs as a signed 32-bit f_type gives it
      {static_cast<long>(static_cast<std::int32_t>(0x9123683E)), true},
  };
  for (const auto& [type, local] : cases) {
    EXPECT_EQ(isLocalFileSystemType(type), local) << std::hex << type;
  }
}

TEST(LocalFileSystems, AsksOncePerDeviceFromAnyThread) {
  const testing::TempDir dir;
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
}  // namespace kel::folderlib
