#include "folderlib/authorization.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using namespace std::chrono_literals;
using testing::FolderFixture;

TEST(Authorization, StatusFollowsTheStateOfTheRoot) {
  FolderFixture fixture;
  const auto base = fixture.root();
  fixture.write("file.jpg");
  fixture.link(base.string(), "linkToFolder");
  fixture.link((base / "file.jpg").string(), "linkToFile");
  fixture.link((base / "nowhere").string(), "dangling");
  // A link to itself makes stat fail with ELOOP, which counts as restricted and not as missing.
  fixture.link((base / "loop").string(), "loop");

  const struct {
    std::filesystem::path root;
    photos::AuthorizationStatus status;
  } cases[] = {
      {base, 3},
      {base / "missing", 0},
      {base / "missing/deeper", 0},
      {base / "file.jpg/below", 0},
      {base / "dangling", 0},
      {{}, 0},
      {base / "file.jpg", 1},
      {base / "linkToFile", 1},
      {base / "loop", 1},
      {base / "linkToFolder", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authorizationStatusOf(c.root), c.status) << c.root;
    // Both overloads must agree; whether this one goes through a child depends on the mounts of
    // the machine running the test.
    EXPECT_EQ(authorizationStatusOf(c.root, 10s), c.status) << c.root << " with a limit";
  }
}

TEST(Authorization, RequestCreatesTheRootWithItsParents) {
  FolderFixture fixture;
  const auto root = fixture.root() / "a/b/Pictures";
  // Asking for the status first shows that it creates nothing: the 3 on the next line is due to
  // the request.
  EXPECT_EQ(authorizationStatusOf(root), 0);
  EXPECT_EQ(requestAccessTo(root), 3);
  EXPECT_TRUE(std::filesystem::is_directory(root));

  fixture.write("plain");
  EXPECT_EQ(requestAccessTo(fixture.root() / "plain"), 1) << "an existing file is left alone";
  // A folder cannot be made below a plain file, and the check afterwards meets ENOTDIR, hence 0.
  EXPECT_EQ(requestAccessTo(fixture.root() / "plain/below"), 0);

  // Made in a child process when a share is mounted, the folders stay.
  const auto bounded = fixture.root() / "c/d/Pictures";
  EXPECT_EQ(requestAccessTo(bounded, 10s), 3);
  EXPECT_TRUE(std::filesystem::is_directory(bounded));
}

// A mount table in which `point` holds a share (whatever is really mounted there).
shares::ShareMounts shareAt(const std::filesystem::path& point) {
  return shares::ShareMounts::fromTable(
      "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "47 28 0:41 / " +
      point.string() + " rw - fuse.sshfs host:/p rw\n");
}

// A root on a share is looked at by the share worker, which answers as this process would; a
// worker that never answers lets the tool go on to read the root, as for any folder of a share
// that stopped answering.
TEST(Authorization, RootOnAShareIsJudgedByTheWorkerWithinTheLimit) {
  FolderFixture fixture;
  const auto share = std::filesystem::canonical(fixture.root());
  const auto mounts = shareAt(share);
  fixture.write("plain", "x");
  shares::ShareWorkerOnDemand worker(accessCalls());
  for (const auto& [root, status] :
       {std::pair{share, 3}, std::pair{share / "plain", 1}, std::pair{share / "missing", 0}}) {
    EXPECT_EQ(authorizationStatusOf(root, 10s, &worker, mounts), status) << root;
  }
  EXPECT_EQ(requestAccessTo(share / "made/here", 10s, &worker, mounts), 3);
  EXPECT_TRUE(std::filesystem::is_directory(share / "made/here"));

  shares::ShareWorkerOnDemand stalling({{'A', [](int) {
                                           for (;;) ::pause();
                                         }}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(authorizationStatusOf(share / "missing", 200ms, &stalling, mounts), 3);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

// Where no process can be made (a process limit), a root on a share is never looked at by this
// process, which could hang there for good: it counts as authorized at once, and the walk gives
// it up within its limit. A root reached over local file systems is looked at here, at once, so
// a missing library folder is told apart whatever else is mounted.
TEST(Authorization, NoWorkerMeansNoLookAtAShareAndALocalRootIsJudgedHere) {
  FolderFixture fixture;
  const auto share = std::filesystem::canonical(fixture.root()) / "share";
  const auto mounts = shareAt(share);
  // The three statuses as one number (an exit status), or -1 when a worker started after all.
  const auto judgedWithoutProcesses = [&]() -> int {
    rlimit none{};
    ::getrlimit(RLIMIT_NPROC, &none);
    const rlimit before = none;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_NPROC, &none);
    const bool started = shares::ShareWorker::start(accessCalls()) != nullptr;
    ::setrlimit(RLIMIT_NPROC, &before);
    if (started) return -1;
    return static_cast<int>(
        authorizationStatusOf(share / "missing", 10s, nullptr, mounts) * 16 +
        authorizationStatusOf(fixture.root() / "missing", 10s, nullptr, mounts) * 4 +
        authorizationStatusOf(fixture.root(), 10s, nullptr, mounts));
  };
  // The limit does not bind root.
  if (testing::canSwitchUser()) {
    testing::openForEveryone(fixture.root());
    EXPECT_EQ(testing::runAsNobody(judgedWithoutProcesses), 3 * 16 + 0 * 4 + 3);
  } else {
    EXPECT_EQ(judgedWithoutProcesses(), 3 * 16 + 0 * 4 + 3);
  }
}

TEST(Authorization, AFolderThisUserCannotListOrSearchIsDenied) {
  if (!testing::canSwitchUser()) GTEST_SKIP() << "needs root to act as another user";
  FolderFixture fixture;
  testing::openForEveryone(fixture.root());
  const auto listable = fixture.makeFolder("noSearch");
  const auto searchable = fixture.makeFolder("noList");
  const auto closed = fixture.makeFolder("closed");
  ::chmod(listable.c_str(), 0744);
  ::chmod(searchable.c_str(), 0711);
  ::chmod(closed.c_str(), 0700);

  // The last octal digit of each mode decides for a user who is neither owner nor group: 4 lists
  // without searching, 1 searches without listing, 0 does neither. The folder "inner" was not
  // created, yet it gives 2 and not 0, because stat is refused at "closed" before it can learn
  // that.
  for (const auto& [path, status] :
       {std::pair{fixture.root(), 3}, std::pair{listable, 2}, std::pair{searchable, 2},
        std::pair{closed, 2}, std::pair{closed / "inner", 2}}) {
    EXPECT_EQ(testing::runAsNobody([&] { return static_cast<int>(authorizationStatusOf(path)); }),
              status)
        << path;
  }
}

}  // namespace
}  // namespace kel::folderlib
