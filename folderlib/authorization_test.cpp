/*
 * Checks the status for each state a root can be in, the creation of a missing root, the call
 * through a child process and the view of a user without rights. Numbers are compared directly: 0
 * not determined, 1 restricted, 2 denied, 3 authorized.
 */
#include "folderlib/authorization.h"

#include <gtest/gtest.h>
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

// Each answer comes back from the child as given; a judge that never answers lets the tool go on
// to read the root, as for any folder of a share that stopped answering.
TEST(Authorization, JudgedInAChildThatMayNeverAnswer) {
  const pid_t self = ::getpid();
  for (const photos::AuthorizationStatus status : {0, 1, 2, 3}) {
    // The judge gives -1 when it runs in this process, so a matching status proves that the child
    // answered.
    EXPECT_EQ(judgedWithin([&] { return ::getpid() == self ? -1 : status; }, 10s), status);
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(judgedWithin(
                []() -> photos::AuthorizationStatus {
                  for (;;) ::pause();
                },
                200ms),
            3);
  // The 3 alone could come from giving up at once; the elapsed time shows that the full limit was
  // waited out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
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
