// Entries of a library on a share that the walk sees but cannot read: a status that fails with
// EIO, a status that never comes, a path longer than the system takes. list names each one on
// standard error, lists everything else, and ends with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/json_line.h"
#include "tests/e2e/stalling_mount.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::testing {
namespace {

using namespace std::chrono_literals;

// A run that takes this long is taken for hung; with the limit below, runs take seconds.
constexpr auto kHungAfter = 60s;

// A library whose pictures folder is a FUSE view of `source`, mounted at `mountPoint` below it
// (the pictures folder itself when `below` is empty).
struct ShareLibrary {
  TempDir temp;
  std::filesystem::path pictures = temp.path() / "Pictures";
  std::filesystem::path home = temp.path() / "home";
  std::filesystem::path source = temp.path() / "r";
  std::unique_ptr<StallingMount> mount;

  explicit ShareLibrary(const std::filesystem::path& below = {})
      : mountPoint(below.empty() ? pictures : pictures / below) {
    std::filesystem::create_directories(mountPoint);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(source);
  }

  void add(const std::string& sample, const std::filesystem::path& relativePath) {
    std::filesystem::create_directories((source / relativePath).parent_path());
    std::filesystem::copy_file(samplesDir() / sample, source / relativePath);
  }

  bool start(const std::vector<std::string>& options, std::string& why) {
    mount = StallingMount::start(source, mountPoint, temp.path() / "opened.log", {}, why, options);
    return mount != nullptr;
  }

  struct Run {
    ProcessResult result;
    bool hung = false;
    std::set<std::string> names;
  };

  Run list() {
    Run run;
    Watchdog watchdog(kHungAfter, [this] { mount->abort(); });
    ProcessOptions options;
    options.environment = toolEnvironment(pictures, home);
    (*options.environment)["KEL_PHOTOS_FOLDER_TIMEOUT"] = "1";
    run.result = runProcess({kelBinary().string(), "list"}, options);
    run.hung = watchdog.dismiss();
    for (const auto& line : linesOf(run.result.out)) {
      const auto record = parseJsonObject(line);
      EXPECT_TRUE(record) << line;
      if (record) run.names.insert(record->at("filename"));
    }
    return run;
  }

  std::filesystem::path mountPoint;
};

// The library is the share itself. A folder and a photo whose status fails are named with the
// reason, and so is a folder whose name would print over two lines and a terminal's colour
// change; the backup of such a run counts them as failures.
TEST(UnreadableEntriesE2e, StatusErrorsOnAShareAreNamedEachOnce) {
  ShareLibrary share;
  share.add("Apple.jpg", "a.jpg");
  share.add("Apple.jpg", "bad/in-bad.jpg");
  share.add("Apple.jpg", "z/bad.jpg");
  share.add("Apple.jpg", "z/d.jpg");
  share.add("Apple.jpg", "odd\nname\x1b[31m/in-odd.jpg");
  std::string why;
  if (!share.start({"--eio", "bad", "--eio", "bad.jpg", "--eio", "odd\nname\x1b[31m"}, why)) {
    GTEST_SKIP() << "cannot mount FUSE here: " << why;
  }
  const auto run = share.list();
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.names, (std::set<std::string>{"a.jpg", "d.jpg"}));
  EXPECT_EQ(run.result.err,
            "Cannot read folder bad: Input/output error\n"
            "Cannot read folder odd\\nname\\u001b[31m: Input/output error\n"
            "Cannot read file z/bad.jpg: Input/output error\n");
}

// A server that lists names without their types, and never answers the status of one folder:
// the folder's other entries are listed, and only the stalled one is named. (A server that
// takes one call at a time per folder answers nothing after it in that folder, so the entries
// here sort before it.)
TEST(UnreadableEntriesE2e, OneStalledEntryCostsOnlyItself) {
  ShareLibrary share;
  share.add("Apple.jpg", "a.jpg");
  share.add("Apple.jpg", "album/d.jpg");
  share.add("Apple.jpg", "sub/b.jpg");
  std::string why;
  if (!share.start({"--untyped", "--getattr", "sub"}, why)) {
    GTEST_SKIP() << "cannot mount FUSE here: " << why;
  }
  const auto run = share.list();
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.names, (std::set<std::string>{"a.jpg", "d.jpg"}));
  EXPECT_EQ(run.result.err, "Cannot read folder sub: Connection timed out\n");
}

// A folder whose path on the share is longer than the system takes (PATH_MAX) is named; a photo
// whose own path is that long in a folder whose path is not is listed. The share's own folder
// keeps its paths short, as a server's do.
TEST(UnreadableEntriesE2e, PathsLongerThanTheSystemTakesAreNamed) {
  const std::string longName(220, 'm');
  ShareLibrary share(longName);
  // Folders down to a path of 4,000 bytes on the mount, levels of at most 243.
  std::filesystem::path deep;
  std::string shownDeep = longName;
  auto descend = [&](std::size_t length) {
    const std::string level = std::to_string(deep.native().size()) + "_";
    deep /= level + std::string(length - level.size(), 'x');
    shownDeep += "/" + deep.filename().native();
  };
  while ((share.mountPoint / deep).native().size() + 1 + 243 < 4000) descend(243);
  if (const auto left = 4000 - (share.mountPoint / deep).native().size() - 1; left >= 8) {
    descend(left);
  }
  const std::string photo = "photo_" + std::string(200, 'y') + ".jpg";
  ASSERT_GT((share.mountPoint / deep / photo).native().size(), PATH_MAX);
  ASSERT_LT((share.source / deep / photo).native().size(), PATH_MAX);
  share.add("Apple.jpg", deep / photo);
  const std::string past = std::string(250, 'p');
  share.add("Apple.jpg", deep / past / "beyond.jpg");
  ASSERT_LT((share.source / deep / past / "beyond.jpg").native().size(), PATH_MAX);
  std::string why;
  if (!share.start({}, why)) GTEST_SKIP() << "cannot mount FUSE here: " << why;

  const auto run = share.list();
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.names, std::set<std::string>{photo});
  EXPECT_EQ(run.result.err,
            "Cannot read folder " + shownDeep + "/" + past + ": File name too long\n");
}

}  // namespace
}  // namespace kel::testing
