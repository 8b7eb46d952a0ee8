// Resolution of the export operands: the order of the checks, resource ids, the output
// directory and the destination path.
#include "export/run_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/captured_output.h"
#include "tests/fakes/fake_photo_library.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::exporting {
namespace {

using kel::testing::readFileBytes;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using kel::testing::writeFile;

// Does no escaping, so it fits only paths without quotes, backslashes or control characters; the
// test of escaping spells its record out.
std::string pathRecord(const fs::path& path) { return "{\"path\":\"" + path.string() + "\"}"; }

// Offers three assets: X with three original resources, A/B/C whose identifier itself contains
// slashes, and EMPTY, which exists but has no resource that can be exported.
class RunExportTest : public ::testing::Test {
 protected:
  RunExportTest() {
    // One timing is enough here, as the transfer tests run with both.
    library.timing = testing::HandlerTiming::beforeReturn;
    x = library.addAsset("X", {photos::kResourceTypePhoto, photos::kResourceTypeVideo,
                               photos::kResourceTypePairedVideo});
    abc = library.addAsset("A/B/C", {photos::kResourceTypePhoto, photos::kResourceTypeVideo,
                                     photos::kResourceTypeVideo});
    // A name of its own, which the test of index resolution expects in the destination path.
    abc->resourceList[2]->filename = "ABC_2.MOV";
    // Adjustment data is not counted as an original resource, so "EMPTY/0" fails on the index and
    // not on the asset.
    library.addAsset("EMPTY", {photos::kResourceTypeAdjustmentData});
  }

  int run(const std::string& id, const std::string& outDir) {
    return runExport(library, out, id, outDir);
  }

  testing::TempDir temp;
  testing::CapturedOutput out;
  testing::FakePhotoLibrary library;
  std::shared_ptr<testing::FakeAsset> x;
  std::shared_ptr<testing::FakeAsset> abc;
};

TEST_F(RunExportTest, AccessGateComesFirstAndTheIdIsNeverExamined) {
  // The values 0, 1 and 2 have names of their own; values outside the known range, such as -1 and
  // 7, are refused as "denied".
  const std::vector<std::pair<photos::AuthorizationStatus, std::string>> refusals = {
      {0, "notDetermined"}, {1, "restricted"}, {2, "denied"}, {-1, "denied"}, {7, "denied"}};
  const fs::path outDir = temp.path() / "missing" / "out";
  for (const auto& [status, name] : refusals) {
    testing::CapturedOutput refused;
    library.status = status;
    // "abc" has no slash and would end with status 2 if it were parsed first; status 3 shows that
    // the gate comes before it.
    EXPECT_EQ(runExport(library, refused, "abc", outDir.string()), 3);
    EXPECT_THAT(refused.stderrLines(),
                ElementsAre("Photos library access not authorized (status: " + name + ")"));
    EXPECT_THAT(refused.stdoutLines(), IsEmpty());
  }
  EXPECT_EQ(library.identifierFetches, 0);
  EXPECT_EQ(library.writes, 0);
  // Looks at the topmost missing folder, so that a path created only in part would be noticed as
  // well.
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

TEST_F(RunExportTest, LimitedAccessPasses) {
  // Limited access lets the user share a selection of photos, and that is enough for an export.
  library.status = 4;
  EXPECT_EQ(run("X/0", temp.path().string()), 0);
  EXPECT_THAT(out.stdoutLines(), ElementsAre(pathRecord(temp.path() / "IMG_0.JPG")));
}

struct RefusedId {
  std::string id;
  std::string line;
};

// Each refusal writes exactly its line, returns 2, and leaves the disk alone: a missing output
// directory is not created, a file at the destination is not removed.
TEST_F(RunExportTest, RefusesIdsThatNameNoResource) {
  // This longer message is for an id without any slash; an id that has one but is malformed gets
  // the short "Invalid resource id".
  const std::string noSlash = "Invalid resource id (expected <localIdentifier>/<resourceIndex>): ";
  // The rows follow the order of the checks: no slash, a malformed part, an unknown asset, an
  // index out of range. The split is at the last slash, so "A/B/0" asks for asset "A/B". The bytes
  // D9 A1 are a digit outside ASCII and are refused. 9223372036854775808 is one above the largest
  // signed 64-bit value and is malformed, while 9223372036854775807 parses and fails only as an
  // index.
  const std::vector<RefusedId> cases = {
      {"abc", noSlash + "abc"},
      {"", noSlash},
      {"X", noSlash + "X"},
      {"/0", "Invalid resource id: /0"},
      {"X/", "Invalid resource id: X/"},
      {"X/1.0", "Invalid resource id: X/1.0"},
      {"X/1a", "Invalid resource id: X/1a"},
      {"X/0x1", "Invalid resource id: X/0x1"},
      {"X/+", "Invalid resource id: X/+"},
      {"X/-", "Invalid resource id: X/-"},
      {"X/--1", "Invalid resource id: X/--1"},
      {"X/+-1", "Invalid resource id: X/+-1"},
      {"X/-1", "Invalid resource id: X/-1"},
      {"X/ 1", "Invalid resource id: X/ 1"},
      {"X/1 ", "Invalid resource id: X/1 "},
      {"X/\xD9\xA1", "Invalid resource id: X/\xD9\xA1"},
      {"X/9223372036854775808", "Invalid resource id: X/9223372036854775808"},
      {"X/-9223372036854775808", "Invalid resource id: X/-9223372036854775808"},
      {"Y/0", "Asset not found: Y"},
      {"x/0", "Asset not found: x"},
      {"A/B/0", "Asset not found: A/B"},
      {"X/0/0", "Asset not found: X/0"},
      {"X/3", "Resource index 3 not found for asset X (available: 3)"},
      {"X/+07", "Resource index 7 not found for asset X (available: 3)"},
      {"X/9223372036854775807",
       "Resource index 9223372036854775807 not found for asset X (available: 3)"},
      {"EMPTY/0", "Resource index 0 not found for asset EMPTY (available: 0)"},
      {"A/B/C/3", "Resource index 3 not found for asset A/B/C (available: 3)"},
  };
  const fs::path missing = temp.path() / "missing" / "out";
  const fs::path existing = temp.path() / "existing";
  fs::create_directory(existing);
  // This is where "X/0" would be written, so a step that cleared the destination too early would
  // lose the file.
  writeFile(existing / "IMG_0.JPG", "kept");
  for (const auto& c : cases) {
    // Each id is tried on both directories: one shows that nothing is created, the other that
    // nothing is removed.
    for (const auto& outDir : {missing, existing}) {
      testing::CapturedOutput refused;
      EXPECT_EQ(runExport(library, refused, c.id, outDir.string()), 2) << c.id;
      EXPECT_THAT(refused.stderrLines(), ElementsAre(c.line)) << c.id;
      EXPECT_THAT(refused.stdoutLines(), IsEmpty()) << c.id;
    }
  }
  EXPECT_EQ(library.writes, 0);
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
  EXPECT_EQ(readFileBytes(existing / "IMG_0.JPG"), "kept");
}

// A lookup the library could not finish is a failed export (1, or 2 for an invalid resource, as a
// failed transfer), told with the transfer's line; nothing is created or written.
TEST_F(RunExportTest, LookupThatCouldNotFinishFailsAsATransferDoes) {
  // The two rows differ in status because the exit code comes from the same mapping as for a
  // failed transfer: 2 for an invalid resource, 1 for the rest.
  const struct {
    photos::PlatformError failure;
    int status;
    std::string line;
  } cases[] = {
      {{photos::kPosixErrorDomain, 110, "Connection timed out"},
       1,
       "Export failed for X/1 [NSPOSIXErrorDomain:110]: Connection timed out"},
      {{photos::kPhotosErrorDomain, photos::kErrorInvalidResource, "Not a file"},
       2,
       "Export failed for X/1 [PHPhotosErrorDomain:3302]: Not a file"},
  };
  const fs::path outDir = temp.path() / "new" / "out";
  for (const auto& c : cases) {
    // "X/1" is a valid id that would export without this setting, so the failure can come only
    // from the lookup.
    library.lookupFailure = c.failure;
    testing::CapturedOutput failed;
    EXPECT_EQ(runExport(library, failed, "X/1", outDir.string()), c.status);
    EXPECT_THAT(failed.stderrLines(), ElementsAre(c.line));
    EXPECT_THAT(failed.stdoutLines(), IsEmpty());
  }
  EXPECT_EQ(library.writes, 0);
  EXPECT_FALSE(fs::exists(temp.path() / "new"));
}

TEST_F(RunExportTest, ResolvesTheIndexAfterTheLastSlash) {
  // A sign and leading zeros are accepted: "-0", "+0" and "000" all mean index 0, and "002" means
  // 2. In "A/B/C/2" only the part after the last slash is the index.
  const std::vector<std::pair<std::string, std::shared_ptr<testing::FakeResource>>> cases = {
      {"X/0", x->resourceList[0]},       {"X/-0", x->resourceList[0]},
      {"X/000", x->resourceList[0]},     {"X/+0", x->resourceList[0]},
      {"X/+1", x->resourceList[1]},      {"X/002", x->resourceList[2]},
      {"A/B/C/2", abc->resourceList[2]},
  };
  for (const auto& [id, resource] : cases) {
    testing::CapturedOutput exported;
    // The number of writes grows with each export, which gives every case a folder that does not
    // exist yet.
    const fs::path outDir = temp.path() / ("out" + std::to_string(library.writes));
    EXPECT_EQ(runExport(library, exported, id, outDir.string()), 0) << id;
    const fs::path destination = outDir / resource->filename;
    EXPECT_THAT(exported.stdoutLines(), ElementsAre(pathRecord(destination))) << id;
    EXPECT_THAT(exported.stderrLines(), IsEmpty()) << id;
    EXPECT_EQ(readFileBytes(destination), resource->data) << id;
  }
  // The last case must have looked up the whole "A/B/C", slashes included, as one identifier.
  EXPECT_THAT(library.lastIdentifiers, ElementsAre("A/B/C"));
}

TEST_F(RunExportTest, IndexCountsOnlyOriginalResources) {
  // Only the paired video and the photo count as originals here. They take indexes 0 and 1,
  // although they stand at positions 1 and 3 of the full list.
  auto mixed =
      library.addAsset("M", {photos::kResourceTypeAdjustmentData, photos::kResourceTypePairedVideo,
                             5, photos::kResourceTypePhoto});
  EXPECT_EQ(run("M/1", temp.path().string()), 0);
  EXPECT_EQ(readFileBytes(temp.path() / mixed->resourceList[3]->filename),
            mixed->resourceList[3]->data);
  // Two originals make 1 the highest index; the message gives the count of originals, not the four
  // resources of the asset.
  EXPECT_EQ(run("M/2", temp.path().string()), 2);
  EXPECT_EQ(out.stderrLines().back(), "Resource index 2 not found for asset M (available: 2)");
}

TEST_F(RunExportTest, CreatesTheOutputDirectoryWithMissingParents) {
  const fs::path outDir = temp.path() / "a" / "b" / "c";
  EXPECT_EQ(run("X/0", outDir.string()), 0);
  EXPECT_TRUE(fs::is_directory(outDir));
  EXPECT_EQ(readFileBytes(outDir / "IMG_0.JPG"), x->resourceList[0]->data);
}

TEST_F(RunExportTest, FailureLineShowsAnOutputDirectoryThatIsNotUtf8WithReplacements) {
  // A plain file with the directory's name makes the creation fail, which brings the path into the
  // error line. Its byte E9 is not valid UTF-8 there and is shown as U+FFFD.
  writeFile(temp.path() / "caf\xE9", "a file");
  EXPECT_EQ(run("X/0", (temp.path() / "caf\xE9").string()), 1);
  EXPECT_THAT(out.stderrLines(),
              ElementsAre("Failed to create output directory " + temp.path().string() +
                          "/caf\xEF\xBF\xBD: Not a directory"));
}

TEST_F(RunExportTest, OutputDirectoryThatCannotBeCreatedFailsWithStatus1) {
  writeFile(temp.path() / "plain", "a file");
  // The message repeats the operand as passed, so the second row keeps its trailing slash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(temp.path() / "plain").string(), "Not a directory"},
      {(temp.path() / "plain").string() + "/", "Not a directory"},
      {(temp.path() / "plain" / "sub").string(), "Not a directory"},
      {"", "Invalid argument"},
  };
  for (const auto& [outDir, description] : cases) {
    testing::CapturedOutput failed;
    EXPECT_EQ(runExport(library, failed, "X/0", outDir), 1) << outDir;
    EXPECT_THAT(failed.stderrLines(),
                ElementsAre("Failed to create output directory " + outDir + ": " + description));
    EXPECT_THAT(failed.stdoutLines(), IsEmpty());
  }
  // The directory is made before the transfer starts, so the library is never asked to write.
  EXPECT_EQ(library.writes, 0);
  EXPECT_EQ(readFileBytes(temp.path() / "plain"), "a file");
}

// The earlier file stays until the library replaces it: a failed export must not lose it.
TEST_F(RunExportTest, LeavesAFileAtTheDestinationForTheLibraryToReplace) {
  writeFile(temp.path() / "IMG_0.JPG", "an older export");
  EXPECT_EQ(run("X/0", temp.path().string()), 0);
  // Shows that the export did not clear the path before it handed over to the library.
  EXPECT_TRUE(library.destinationExistedAtWrite);
  EXPECT_EQ(readFileBytes(temp.path() / "IMG_0.JPG"), x->resourceList[0]->data);
}

TEST_F(RunExportTest, ReplacesALinkAtTheDestinationNotWhatItPointsTo) {
  writeFile(temp.path() / "elsewhere", "not to be touched");
  const fs::path outDir = temp.path() / "out";
  fs::create_directory(outDir);
  // One link leads to an existing file and the other to nothing. A write through the first would
  // change "elsewhere", and one through the second would create "nowhere".
  fs::create_symlink(temp.path() / "elsewhere", outDir / "IMG_0.JPG");
  fs::create_symlink(temp.path() / "nowhere", outDir / "IMG_1.MOV");
  EXPECT_EQ(run("X/0", outDir.string()), 0);
  EXPECT_TRUE(library.destinationExistedAtWrite);
  EXPECT_EQ(run("X/1", outDir.string()), 0);
  // The dangling link counts as present too: it was still there when the write began.
  EXPECT_TRUE(library.destinationExistedAtWrite);
  // The link itself has given way to a regular file with the photo's data.
  EXPECT_FALSE(fs::is_symlink(outDir / "IMG_0.JPG"));
  EXPECT_EQ(readFileBytes(temp.path() / "elsewhere"), "not to be touched");
  EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
}

// Even an empty one, which a plain remove would take.
TEST_F(RunExportTest, NeverRemovesADirectoryAtTheDestination) {
  fs::create_directory(temp.path() / "IMG_0.JPG");
  // The fake is told to fail the way a write onto a directory would; the test is about the export
  // not removing the directory beforehand.
  library.transfer.error = photos::PlatformError{photos::kPosixErrorDomain, 21, "Is a directory"};
  EXPECT_EQ(run("X/0", temp.path().string()), 1);
  EXPECT_TRUE(library.destinationExistedAtWrite);
  EXPECT_TRUE(fs::is_directory(temp.path() / "IMG_0.JPG"));
  EXPECT_THAT(out.stderrLines(),
              ElementsAre("Export failed for X/0 [NSPOSIXErrorDomain:21]: Is a directory"));
}

// Restores the working directory that a test changes.
class WorkingDirectoryTest : public RunExportTest {
 protected:
  // The base fixture is built first, so temp exists by now, and previous_ is set before the body
  // changes the directory.
  WorkingDirectoryTest() : previous_(fs::current_path()) { fs::current_path(temp.path()); }
  // Runs before the base fixture destroys temp, so the process has left that directory by then.
  ~WorkingDirectoryTest() override { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST_F(WorkingDirectoryTest, RelativeOutputDirectoryIsResolvedAgainstTheWorkingDirectory) {
  // Read back from the system, which returns the path with links resolved; temp.path() could be
  // spelled differently and then not match the records.
  const fs::path cwd = fs::current_path();
  // Doubled slashes and "." disappear from the printed path, while ".." stays as typed.
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"rel/out", cwd / "rel" / "out"},
      {"./rel//out/./", cwd / "rel" / "out"},
      {".", cwd},
      {"rel/../back", cwd / "rel" / ".." / "back"},
  };
  for (const auto& [outDir, directory] : cases) {
    testing::CapturedOutput exported;
    EXPECT_EQ(runExport(library, exported, "X/0", outDir), 0) << outDir;
    EXPECT_THAT(exported.stdoutLines(), ElementsAre(pathRecord(directory / "IMG_0.JPG")));
    EXPECT_EQ(readFileBytes(directory / "IMG_0.JPG"), x->resourceList[0]->data) << outDir;
  }
  // The last case went to the library with its ".." in place, so the printed path and the written
  // one agree.
  EXPECT_EQ(library.lastDestination, cwd / "rel" / ".." / "back" / "IMG_0.JPG");
}

TEST_F(WorkingDirectoryTest, FailureLineNamesTheOutputDirectoryAsPassed) {
  writeFile("plain", "a file");
  // The line shows "./plain//sub/." untouched, neither made absolute nor tidied, so that the user
  // recognises the operand.
  EXPECT_EQ(run("X/0", "./plain//sub/."), 1);
  EXPECT_THAT(out.stderrLines(),
              ElementsAre("Failed to create output directory ./plain//sub/.: Not a directory"));
}

// "link/.." is the parent of the link's target, not the folder that holds the link.
TEST_F(RunExportTest, PrintedPathNamesTheWrittenFileWhenOutputDirectoryPassesALink) {
  fs::create_directories(temp.path() / "real" / "sub");
  fs::create_directory_symlink(temp.path() / "real" / "sub", temp.path() / "link");
  // The link leads to real/sub, so the system resolves this to real/out. Cancelling "link" against
  // ".." in the text would give temp/out instead, which the last check rules out.
  const fs::path outDir = temp.path() / "link" / ".." / "out";
  EXPECT_EQ(run("X/0", outDir.string()), 0);
  // The record keeps "link/..", which still leads to the written file.
  EXPECT_THAT(out.stdoutLines(), ElementsAre(pathRecord(outDir / "IMG_0.JPG")));
  EXPECT_EQ(readFileBytes(temp.path() / "real" / "out" / "IMG_0.JPG"), x->resourceList[0]->data);
  EXPECT_FALSE(fs::exists(temp.path() / "out"));
}

TEST_F(RunExportTest, NamesTheFileBySanitisedOriginalNameOrTheFallbackOfItsKind) {
  // A name cannot lead out of the output directory: of "../../escape.jpg" only the last part
  // remains. Surrounding white space is trimmed, and a hidden name falls back to the default for
  // photos.
  const std::vector<std::pair<std::string, std::string>> photoNames = {
      {"../../escape.jpg", "escape.jpg"},
      {" IMG 1.HEIC\n", "IMG 1.HEIC"},
      {"", "photo.jpg"},
      {".hidden", "photo.jpg"},
      {"/", "_"},
  };
  for (const auto& [original, expected] : photoNames) {
    x->resourceList[0]->filename = original;
    // A new folder for each case, so that it holds a single entry when it is listed below.
    const fs::path outDir = temp.path() / ("out" + std::to_string(library.writes));
    testing::CapturedOutput exported;
    EXPECT_EQ(runExport(library, exported, "X/0", outDir.string()), 0);
    EXPECT_THAT(exported.stdoutLines(), ElementsAre(pathRecord(outDir / expected))) << original;
    // Takes the name from the disk, as the record alone would not prove what the file is called.
    EXPECT_EQ(fs::directory_iterator(outDir)->path().filename(), expected);
  }
  // Resources 1 and 2 are a video and a paired video, and both kinds fall back to the same name.
  x->resourceList[1]->filename = "..";
  x->resourceList[2]->filename = "";
  EXPECT_EQ(run("X/1", temp.path().string()), 0);
  EXPECT_EQ(run("X/2", temp.path().string()), 0);
  // Both exports end at one path, the second replacing the first, and out has gathered a record
  // from each.
  EXPECT_THAT(out.stdoutLines(), ElementsAre(pathRecord(temp.path() / "video.mov"),
                                             pathRecord(temp.path() / "video.mov")));
}

TEST_F(RunExportTest, PathRecordIsEscapedJson) {
  // The folder name holds two quotes and a final backslash, each of which JSON requires to be
  // escaped with a backslash.
  const fs::path outDir = temp.path() / "say \"hi\"\\";
  EXPECT_EQ(run("X/0", outDir.string()), 0);
  EXPECT_THAT(out.stdoutLines(), ElementsAre("{\"path\":\"" + temp.path().string() +
                                             "/say \\\"hi\\\"\\\\/IMG_0.JPG\"}"));
}

}  // namespace
}  // namespace kel::exporting
