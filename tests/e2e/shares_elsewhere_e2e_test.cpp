// A library on a local disk while a share is mounted elsewhere on the machine, as a desktop
// nearly always has one (the document portal, gvfs): the library is listed and judged as with no
// share at all, whatever the limits on processes and descriptors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/sample_library.h"
#include "tests/e2e/stalling_mount.h"

namespace kel::testing {
namespace {

struct ShareElsewhere {
  SampleLibrary library;
  std::unique_ptr<StallingMount> mount;

  bool build(std::string& why) {
    const auto source = library.scratch() / "remote";
    const auto point = library.scratch() / "elsewhere";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(point);
    mount = StallingMount::start(source, point, library.scratch() / "opened.log", {}, why);
    return mount != nullptr;
  }
};

// The ids of the records of list's output, in its order.
std::vector<std::string> idsOf(const std::string& output) {
  std::vector<std::string> ids;
  const std::string key = "\"id\":\"";
  for (auto at = output.find(key); at != std::string::npos; at = output.find(key, at)) {
    at += key.size();
    ids.push_back(output.substr(at, output.find('"', at) - at));
  }
  return ids;
}

// A missing library folder is not determined, however long a look at a share would take: the
// folder is on a local disk, and looked at here.
TEST(SharesElsewhereE2e, MissingLibraryFolderIsNotDeterminedWhateverTheShareLimit) {
  ShareElsewhere fixture;
  std::string why;
  if (!fixture.build(why)) GTEST_SKIP() << "FUSE cannot mount here: " << why;
  std::filesystem::remove_all(fixture.library.root());
  auto options = fixture.library.processOptions();
  (*options.environment)["KEL_PHOTOS_FOLDER_TIMEOUT"] = "0.001";
  const auto result = runProcess(fixture.library.commandLine({"list"}), options);
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "Photos library access not authorized (status: notDetermined)\n");
  EXPECT_EQ(result.out, "");
}

// Under a limit on processes (threads count too) or descriptors, a local library still lists
// whole: a local folder needs no child process, and the listing needs no second thread. (Dates
// that only the reader program can read may fall back to file times then, and say so.)
TEST(SharesElsewhereE2e, ProcessAndDescriptorLimitsLeaveALocalListingWhole) {
#ifdef KEL_SANITIZED
  // A sanitizer's runtime starts threads of its own (the leak check at exit, the race detector's
  // background thread), which these limits forbid: the tool would fail for the runtime's sake.
  GTEST_SKIP() << "the sanitizer's runtime needs threads these limits forbid";
#endif
  if (!canSwitchUser()) GTEST_SKIP() << "needs root to run as a user the process limit binds";
  ShareElsewhere fixture;
  std::string why;
  if (!fixture.build(why)) GTEST_SKIP() << "FUSE cannot mount here: " << why;
  openForEveryone(fixture.library.root());
  openForEveryone(fixture.library.home());
  const auto all = fixture.library.runAsNobody({"list"});
  ASSERT_EQ(all.exitStatus, 0) << all.err;
  const auto expected = idsOf(all.out);
  ASSERT_EQ(expected.size(), fixture.library.expected().size());
  for (const std::string limit : {"ulimit -u 1", "ulimit -u 2", "ulimit -u 5", "ulimit -n 10"}) {
    SCOPED_TRACE(limit);
    auto command = fixture.library.commandLine({"list"});
    command.insert(command.begin(), {"/bin/bash", "-c", limit + " && exec \"$@\"", "bash"});
    ProcessOptions options;
    options.environment = toolEnvironment(fixture.library.root(), fixture.library.home());
    options.workingDirectory = "/";
    const auto result = runProcess(commandAsNobody(command), options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(idsOf(result.out), expected) << result.err;
  }
}

}  // namespace
}  // namespace kel::testing
