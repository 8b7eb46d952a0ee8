// Authorization from the state of the pictures folder, and folders this user cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"

namespace kel::testing {
namespace {

// Runs the tool as a child process against a sample library and compares exit status and both
// output streams for four answers: notDetermined when the pictures folder is missing, authorized
// when it can be read, restricted when a plain file sits at its path, and denied when the user may
// not open it. Without authorization, list and export end with status 3 and a line on standard
// error, while auth prints the answer as JSON. The AsAnotherUser cases start as root, narrow the
// modes and then drop to another user, because root is not held back by modes.
TEST(AccessE2e, StatusFollowsThePicturesFolder) {
  SampleLibrary library;
  std::filesystem::remove_all(library.root());

  auto result = library.run({"list"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "Photos library access not authorized (status: notDetermined)\n");
  EXPECT_EQ(result.out, "");

  // auth creates the folder and is then authorized.
  result = library.run({"auth"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "{\"status\":\"authorized\"}\n");
  EXPECT_TRUE(std::filesystem::is_directory(library.root()));
  result = library.run({"list"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");

  // A file where the folder should be is restricted, for auth as for list.
  std::filesystem::remove(library.root());
  // The remove() above works only on an empty folder, which holds here because auth has just
  // created it.
  std::ofstream(library.root()) << "not a folder";
  result = library.run({"auth"});
  EXPECT_EQ(result.out, "{\"status\":\"restricted\"}\n");
  result = library.run({"export", "clip/0", (library.scratch() / "out").string()});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "Photos library access not authorized (status: restricted)\n");
}

TEST(AccessE2e, LibraryRootFromUserDirsWithHomeExpanded) {
  SampleLibrary library;
  std::filesystem::create_directories(library.home() / ".config");
  std::filesystem::create_directories(library.home() / "Bilder");
  std::filesystem::copy_file(sampleFile("Apple.jpg"), library.home() / "Bilder/a.jpg");
  std::ofstream(library.home() / ".config/user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  ProcessOptions options;
  options.environment = toolEnvironment(library.root(), library.home());
  // With the variable gone, the folder can come only from user-dirs.dirs. The single id a/0 then
  // proves that $HOME became library.home() and that the sample library at root() was not listed.
  options.environment->erase("XDG_PICTURES_DIR");
  const auto result = runProcess({kelBinary().string(), "list"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  const auto lines = linesOf(result.out);
  ASSERT_EQ(lines.size(), 1u) << result.out << result.err;
  EXPECT_EQ(parseJsonObject(lines[0])->at("id"), "a/0");
}

class AsAnotherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    // The other user needs to reach the library (only the folders this test made are opened
    // up) and to run the binary from wherever the build tree is.
    ::chmod(library.scratch().c_str(), 0755);
    ::chmod(library.root().c_str(), 0755);
    // Status 2 from this probe is taken as proof that the binary runs for the other user. Any
    // other result skips the test instead of failing it.
    const auto canRun = library.runAsNobody({"--probe-access"});
    if (canRun.exitStatus != 2) {
      GTEST_SKIP() << "the other user cannot run " << kelBinary() << ": " << canRun.err;
    }
  }
  SampleLibrary library;
};

TEST_F(AsAnotherUser, UnreadableFoldersAreSkippedWithOneLineEach) {
  // Opens every real folder first, so that the two modes set below are the only obstacles. Links
  // are left out because chmod follows them and would change their target.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(library.root())) {
    if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
  }
  ::chmod((library.root() / "raw").c_str(), 0700);
  ::chmod((library.root() / "2024/03").c_str(), 0711);
  // Mode 0711 still lets paths through 2024/03 resolve but forbids reading its entries, so it must
  // be reported just like raw, which is closed entirely.
  const auto result = library.runAsNobody({"list"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> ids;
  for (const auto& line : linesOf(result.out)) ids.push_back(parseJsonObject(line)->at("id"));
  // The bytes F4 8F BB A9 encode U+10FEE9, which stands for the raw byte E9 in that file's name.
  EXPECT_EQ(ids, (std::vector<std::string>{"caf\xF4\x8F\xBB\xA9/0", "clip/0", "undated/0"}));
  EXPECT_EQ(result.err,
            "Cannot read folder 2024/03: Permission denied\n"
            "Cannot read folder raw: Permission denied\n");
}

// A folder whose names this user can read but whose entries it cannot reach (r without x):
// each photo, sidecar and folder in it gets its line, and so does a folder it cannot open whose
// name holds a line feed and a terminal's colour change, escaped as the records escape names.
TEST_F(AsAnotherUser, EntriesOfAFolderThatCannotBeSearchedAreNamedEachOnce) {
  library.addSample("Apple.jpg", "raw/edits/IMG_2000-1.jpg");
  const std::string odd = "odd\nname\x1b[31m";
  library.addSample("Apple.jpg", odd + "/in-odd.jpg");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(library.root())) {
    if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
  }
  ::chmod((library.root() / "raw").c_str(), 0744);
  ::chmod((library.root() / odd).c_str(), 0700);
  const auto result = library.runAsNobody({"list"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> ids;
  for (const auto& line : linesOf(result.out)) ids.push_back(parseJsonObject(line)->at("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"caf\xF4\x8F\xBB\xA9/0", "clip/0", "undated/0",
                                           "2024/03/IMG_5195/0", "2024/03/IMG_5195/1"}));
  EXPECT_EQ(result.err,
            "Cannot read folder odd\\nname\\u001b[31m: Permission denied\n"
            "Cannot read file raw/IMG_2000.CR2: Permission denied\n"
            "Cannot read file raw/IMG_2000.CR2.xmp: Permission denied\n"
            "Cannot read file raw/IMG_2000.JPG: Permission denied\n"
            "Cannot read folder raw/edits: Permission denied\n");
}

TEST_F(AsAnotherUser, AFolderThisUserCannotOpenIsDenied) {
  ::chmod(library.root().c_str(), 0700);
  auto result = library.runAsNobody({"list"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "Photos library access not authorized (status: denied)\n");
  result = library.runAsNobody({"auth"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "{\"status\":\"denied\"}\n");
}

TEST_F(AsAnotherUser, AFileThisUserCannotReadFailsTheExportWithTheSystemsReason) {
  ::chmod((library.root() / "clip.mp4").c_str(), 0);
  const auto out = library.scratch() / "out";
  std::filesystem::create_directories(out);
  ::chmod(out.c_str(), 0777);
  // The folder can still be read, so the asset is found and the failure comes from opening the
  // file: status 1, not the 2 of an unknown asset. Error 13 is EACCES.
  const auto result = library.runAsNobody({"export", "clip/0", out.string()});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Export failed for clip/0 [NSPOSIXErrorDomain:13]: Permission denied\n");
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

}  // namespace
}  // namespace kel::testing
