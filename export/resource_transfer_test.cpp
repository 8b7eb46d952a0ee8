// The transfer half of export, with handlers delivered before and after the wait begins.
#include "export/resource_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "export/run_export.h"
#include "tests/fakes/captured_output.h"
#include "tests/fakes/fake_photo_library.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::exporting {
namespace {

using kel::testing::readFileBytes;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs each test with both handler timings, because the wait in transferResource must end whether
// the completion comes before writeResourceData returns or after it.
class ResourceTransferTest : public ::testing::TestWithParam<testing::HandlerTiming> {
 protected:
  ResourceTransferTest() {
    library.timing = GetParam();
    // Index 0 is the photo, whose file name destination() repeats.
    x = library.addAsset("X", {photos::kResourceTypePhoto, photos::kResourceTypeVideo});
  }

  fs::path destination() const { return temp.path() / "IMG_0.JPG"; }

  // Members are destroyed in reverse order, so the library, which keeps the last request options
  // and their progress handler, goes before the output that this handler refers to.
  testing::TempDir temp;
  testing::CapturedOutput out;
  testing::FakePhotoLibrary library;
  std::shared_ptr<testing::FakeAsset> x;
};

TEST_P(ResourceTransferTest, SuccessPrintsThePathFlushedAndReturns0) {
  library.transfer.progress = {0.0, 0.5, 1.0};
  EXPECT_EQ(runExport(library, out, "X/0", temp.path().string()), 0);

  ASSERT_TRUE(library.lastRequestOptions);
  EXPECT_TRUE(library.lastRequestOptions->networkAccessAllowed);
  EXPECT_EQ(library.lastDestination, destination());
  const std::string record = "{\"path\":\"" + destination().string() + "\"}";
  EXPECT_THAT(out.stdoutLines(), ElementsAre(record));
  // One export makes exactly one flush, so a reader of a pipe gets the record without waiting for
  // the process to end.
  EXPECT_THAT(out.flushPoints(), ElementsAre(1u));
  EXPECT_THAT(out.stderrLines(), ElementsAre("export-progress X/0 0%", "export-progress X/0 50%",
                                             "export-progress X/0 100%"));
  EXPECT_EQ(readFileBytes(destination()), x->resourceList[0]->data);
}

struct ProgressCase {
  std::string id;
  std::vector<double> fractions;
  std::vector<std::string> lines;
};

TEST_P(ResourceTransferTest, ProgressLinesFollowTheTenPointRule) {
  // The id appears in the lines as typed: "X/+1" selects index 1 but is not rewritten to "X/1".
  // Fractions that are not finite leave no trace, so 20 is the first line of the last case.
  const std::vector<ProgressCase> cases = {
      {"X/0",
       {0.0, 0.05, 0.1, 0.104, 0.2, 0.5, 1.0, 1.0},
       {"export-progress X/0 0%", "export-progress X/0 10%", "export-progress X/0 20%",
        "export-progress X/0 50%", "export-progress X/0 100%", "export-progress X/0 100%"}},
      {"X/0", {0.37, 0.46, 0.47}, {"export-progress X/0 37%", "export-progress X/0 47%"}},
      {"X/0", {0.95, 0.996}, {"export-progress X/0 95%", "export-progress X/0 100%"}},
      {"X/+1", {0.4}, {"export-progress X/+1 40%"}},
      {"X/0", {}, {}},
      {"X/0",
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.2},
       {"export-progress X/0 20%"}},
  };
  for (const auto& c : cases) {
    testing::CapturedOutput exported;
    library.transfer.progress = c.fractions;
    // Each export makes its own progress handler. Were the reporter kept between cases, the 37 of
    // the second would be dropped after the 100 of the first.
    EXPECT_EQ(runExport(library, exported, c.id, temp.path().string()), 0) << c.id;
    EXPECT_THAT(exported.stderrLines(), ElementsAreArray(c.lines))
        << ::testing::PrintToString(c.fractions);
    EXPECT_EQ(exported.stdoutLines().size(), 1u);
  }
}

// One error given to the completion handler, with the last line and the exit status it must lead
// to.
struct ErrorCase {
  photos::PlatformError error;
  std::string line;
  int status;
};

TEST_P(ResourceTransferTest, FailureKeepsTheEarlierFileAndReportsTheError) {
  // Status 2 needs the exact domain and the exact code. The next four rows each change one of
  // them: another code, another domain, the domain in lower case, the code negated. The last row
  // prints the smallest 64-bit code in full and keeps the space after the colon when the
  // description is empty.
  const std::vector<ErrorCase> cases = {
      {{"PHPhotosErrorDomain", 3302, "The resource is invalid."},
       "Export failed for X/0 [PHPhotosErrorDomain:3302]: The resource is invalid.",
       2},
      {{"PHPhotosErrorDomain", 3303, "The resource is missing."},
       "Export failed for X/0 [PHPhotosErrorDomain:3303]: The resource is missing.",
       1},
      {{"NSPOSIXErrorDomain", 3302, "Other domain"},
       "Export failed for X/0 [NSPOSIXErrorDomain:3302]: Other domain",
       1},
      {{"phphotoserrordomain", 3302, "case"},
       "Export failed for X/0 [phphotoserrordomain:3302]: case",
       1},
      {{"PHPhotosErrorDomain", -3302, "negative"},
       "Export failed for X/0 [PHPhotosErrorDomain:-3302]: negative",
       1},
      {{"NSCocoaErrorDomain", std::numeric_limits<std::int64_t>::min(), ""},
       "Export failed for X/0 [NSCocoaErrorDomain:-9223372036854775808]: ",
       1},
  };
  // Written once, before the loop, so every failing export has to leave this same file intact.
  std::ofstream(destination()) << "an earlier export";
  for (const auto& c : cases) {
    testing::CapturedOutput failed;
    // Progress arrives before the error, so its lines stand and the failure line comes last.
    library.transfer.progress = {0.25, 0.5};
    library.transfer.error = c.error;
    EXPECT_EQ(runExport(library, failed, "X/0", temp.path().string()), c.status) << c.line;
    EXPECT_THAT(failed.stderrLines(),
                ElementsAre("export-progress X/0 25%", "export-progress X/0 50%", c.line));
    EXPECT_THAT(failed.stdoutLines(), IsEmpty());
    // Without a record there is nothing to flush.
    EXPECT_THAT(failed.flushPoints(), IsEmpty());
    EXPECT_EQ(readFileBytes(destination()), "an earlier export") << c.line;
  }
  // No partial or temporary file may remain beside the earlier export.
  EXPECT_EQ(testing::sortedEntryNames(temp.path()), std::vector<std::string>{"IMG_0.JPG"});
}

// The file gets the exact bytes; the record shows U+FFFD for what JSON cannot hold.
TEST_P(ResourceTransferTest, PathThatIsNotUtf8IsWrittenAsGivenAndPrintedWithReplacements) {
  // The byte FF never occurs in UTF-8, and E9 opens a three-byte sequence that the end of the
  // folder name cuts short. Each is shown as one U+FFFD, the bytes EF BF BD.
  x->resourceList[0]->filename = "IMG_\xFF.JPG";
  const fs::path outDir = temp.path() / "caf\xE9";
  EXPECT_EQ(runExport(library, out, "X/0", outDir.string()), 0);
  EXPECT_THAT(out.stdoutLines(), ElementsAre("{\"path\":\"" + temp.path().string() +
                                             "/caf\xEF\xBF\xBD/IMG_\xEF\xBF\xBD.JPG\"}"));
  EXPECT_THAT(out.flushPoints(), ElementsAre(1u));
  EXPECT_EQ(readFileBytes(outDir / "IMG_\xFF.JPG"), x->resourceList[0]->data);
  // The folder on disk keeps the raw byte; only the printed path is changed.
  EXPECT_EQ(testing::sortedEntryNames(temp.path()), std::vector<std::string>{"caf\xE9"});
}

// The third argument names each run after its timing, so that a failure tells which order of
// events broke.
INSTANTIATE_TEST_SUITE_P(Timings, ResourceTransferTest,
                         ::testing::Values(testing::HandlerTiming::beforeReturn,
                                           testing::HandlerTiming::afterReturn),
                         [](const auto& info) {
                           return info.param == testing::HandlerTiming::beforeReturn
                                      ? std::string("HandlersBeforeReturn")
                                      : std::string("HandlersAfterReturn");
                         });

}  // namespace
}  // namespace kel::exporting
