/*
 * Feeds fractions to a ProgressReporter, directly or through copies of a handler, and compares the
 * captured standard error lines with the expected ones. The table covers throttling, rounding and
 * values that are ignored; the other tests cover the id and the state that copies share.
 */
#include "export/progress_reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/fakes/captured_output.h"

namespace kel::exporting {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Sequence {
  std::vector<double> fractions;
  std::vector<std::string> percentages;  // of the lines written, in order
};

// Builds the full lines for the id A/0, which must stay the id given to the reporter in the test
// below.
std::vector<std::string> linesFor(const std::vector<std::string>& percentages) {
  std::vector<std::string> lines;
  for (const auto& p : percentages) lines.push_back("export-progress A/0 " + p + "%");
  return lines;
}

TEST(ProgressReporter, ReportsByTheTenPointRule) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // In the first sequence 5 is under 0 + 10 and dropped, 10 passes, 10.4 rounds to 10 and is
  // dropped, and both calls at 1.0 pass because 100 is exempt from the step.
  const std::vector<Sequence> sequences = {
      {{0.0, 0.05, 0.1, 0.104, 0.2, 0.5, 1.0, 1.0}, {"0", "10", "20", "50", "100", "100"}},
      {{0.37, 0.46, 0.47}, {"37", "47"}},
      {{0.95, 0.996}, {"95", "100"}},
      {{0.996, 0.996}, {"100", "100"}},
      {{}, {}},
      // Halves round away from zero.
      {{0.125}, {"13"}},
      {{0.124}, {"12"}},
      {{0.625}, {"63"}},
      // Below zero the first report still needs 0 or more.
      {{-0.2, -0.05, 0.0}, {"0"}},
      // Beyond 1.0 the rule applies as it stands; 100 always passes.
      {{1.5, 1.0, 1.05, 1.1}, {"150", "100", "110"}},
      // Not a number or not a 64-bit percentage: ignored, the last report kept.
      {{kNaN, kInf, -kInf, 1e17, -1e17, 0.03}, {"3"}},
      {{0.5, kNaN, 0.55, 0.6}, {"50", "60"}},
      {{1e16, 1.0}, {"1000000000000000000", "100"}},
  };
  for (const auto& sequence : sequences) {
    testing::CapturedOutput out;
    // A new reporter for each sequence, so that the last percentage of one does not throttle the
    // next.
    ProgressReporter reporter(out, "A/0");
    for (double fraction : sequence.fractions) reporter.report(fraction);
    EXPECT_THAT(out.stderrLines(), ElementsAreArray(linesFor(sequence.percentages)))
        << "fractions: " << ::testing::PrintToString(sequence.fractions);
    EXPECT_THAT(out.stdoutLines(), IsEmpty());
  }
}

TEST(ProgressReporter, LineCarriesTheIdAsPassed) {
  testing::CapturedOutput out;
  ProgressReporter reporter(out, "X/+1");
  reporter.report(0.4);
  EXPECT_THAT(out.stderrLines(), ElementsAreArray({"export-progress X/+1 40%"}));
}

TEST(ProgressHandler, CopiesShareTheLastReportedPercentage) {
  testing::CapturedOutput out;
  const photos::ProgressHandler first = makeProgressHandler(out, "A/B/7");
  // The copy points to the same reporter: after 50 through first, 55 through second is under 60
  // and dropped, 60 passes, and 65 through first is under 70 and dropped.
  const photos::ProgressHandler second = first;
  first(0.5);
  second(0.55);
  second(0.6);
  first(0.65);
  EXPECT_THAT(out.stderrLines(),
              ElementsAreArray({"export-progress A/B/7 50%", "export-progress A/B/7 60%"}));
}

}  // namespace
}  // namespace kel::exporting
