// Runs the built binary with bad command lines and checks every byte it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/process.h"

namespace kel::cli {
namespace {

using testing::runProcess;

// Spelled out here instead of built from kUsageText, so a change to that constant makes these
// tests fail until this text is changed too. It includes the newline that writeStderr appends.
const std::string kUsageLine =
    "Usage: kel-photos <auth | list [--since <ISO>] | export <id> <outDir>>\n";

// A scratch home whose pictures folder does not exist, so no run can reach real photos.
class ToolRun {
 public:
  // Puts the binary's path first as argv[0], which main skips, so args are exactly what dispatch
  // receives. Each ToolRun has its own temporary home, which lasts as long as the object and so
  // can be inspected after the run.
  testing::ProcessResult operator()(const std::vector<std::string>& args) {
    std::vector<std::string> argv{testing::kelBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ProcessOptions options;
    options.environment = testing::toolEnvironment(pictures(), home_.path());
    return runProcess(argv, options);
  }
  std::filesystem::path pictures() const { return home_.path() / "Pictures"; }

 private:
  testing::TempDir home_;
};

// err is the complete standard error as one string, so line order and newlines are compared too.
struct UsageCase {
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class UsageE2eTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageE2eTest, WritesOnlyTheDiagnosticAndUsageAndExitsWith2) {
  ToolRun run;
  const auto result = run(GetParam().args);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GetParam().err);
  // The folder was absent before the run, so finding it now would mean that the rejected command
  // line had created it.
  EXPECT_FALSE(std::filesystem::exists(run.pictures()));
}

// Bytes that are not UTF-8 come back as U+FFFD, written here as ef bf bd. The literals before
// "auth" are split because a hex escape takes in every hex digit that follows, and the "a" would
// become part of it. A newline inside an argument is printed as it is. In list, the first bad
// argument decides: "--since=oops" is reported although a valid one follows, and a bare "--since"
// takes the next argument as its value even if that starts with "--since=". Timestamps without a
// time, without an offset or with a space instead of the T are refused.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageE2eTest,
    ::testing::Values(
        UsageCase{{}, kUsageLine}, UsageCase{{"Auth"}, "Unknown command: Auth\n" + kUsageLine},
        UsageCase{{"AUTH"}, "Unknown command: AUTH\n" + kUsageLine},
        UsageCase{{"List"}, "Unknown command: List\n" + kUsageLine},
        UsageCase{{"EXPORT", "X/0", "out"}, "Unknown command: EXPORT\n" + kUsageLine},
        UsageCase{{""}, "Unknown command: \n" + kUsageLine},
        UsageCase{{"help"}, "Unknown command: help\n" + kUsageLine},
        UsageCase{{"-h"}, "Unknown command: -h\n" + kUsageLine},
        UsageCase{{"--help"}, "Unknown command: --help\n" + kUsageLine},
        UsageCase{{"a\nb"}, "Unknown command: a\nb\n" + kUsageLine},
        UsageCase{{"\xff"
                   "auth"},
                  "Unknown command: \xef\xbf\xbd"
                  "auth\n" +
                      kUsageLine},
        UsageCase{{"list", "--since"}, "Missing ISO timestamp value for --since\n" + kUsageLine},
        UsageCase{{"list", "--since="}, "Invalid ISO timestamp for --since: \n" + kUsageLine},
        UsageCase{{"list", "--since", ""}, "Invalid ISO timestamp for --since: \n" + kUsageLine},
        UsageCase{{"list", "extra", "--since"}, "Unknown list argument: extra\n" + kUsageLine},
        UsageCase{{"list", "--since=2024-01-01T00:00:00Z", "extra"},
                  "Unknown list argument: extra\n" + kUsageLine},
        UsageCase{{"list", "--since=oops", "--since=2024-01-01T00:00:00Z"},
                  "Invalid ISO timestamp for --since: oops\n" + kUsageLine},
        UsageCase{{"list", "--since", "--since=2024-01-01T00:00:00Z"},
                  "Invalid ISO timestamp for --since: --since=2024-01-01T00:00:00Z\n" + kUsageLine},
        UsageCase{{"list", "--SINCE=2024-01-01T00:00:00Z"},
                  "Unknown list argument: --SINCE=2024-01-01T00:00:00Z\n" + kUsageLine},
        UsageCase{{"list", "-since", "2024-01-01T00:00:00Z"},
                  "Unknown list argument: -since\n" + kUsageLine},
        UsageCase{{"list", "--since", "2024-03-01"},
                  "Invalid ISO timestamp for --since: 2024-03-01\n" + kUsageLine},
        UsageCase{{"list", "--since", "2024-03-01T12:00:00"},
                  "Invalid ISO timestamp for --since: 2024-03-01T12:00:00\n" + kUsageLine},
        UsageCase{
            {"list", "--since", "2024-03-01 12:00:00.322004+00:00"},
            "Invalid ISO timestamp for --since: 2024-03-01 12:00:00.322004+00:00\n" + kUsageLine},
        UsageCase{{"list", "--since", "2024-03-01T12:00:00.322004"},
                  "Invalid ISO timestamp for --since: 2024-03-01T12:00:00.322004\n" + kUsageLine},
        UsageCase{{"list", "--since=\xc3"},
                  "Invalid ISO timestamp for --since: \xef\xbf\xbd\n" + kUsageLine},
        UsageCase{{"export"}, kUsageLine}, UsageCase{{"export", "X/0"}, kUsageLine}));

// A plain TEST can share the name UsageE2eTest with the parameterised suite, because gtest
// registers that one under the prefix "CommandLines/". With no arguments, dispatch returns before
// it opens a library, so default process options are enough here.
TEST(UsageE2eTest, UsageNamesTheToolWhateverTheProgramFileIsCalled) {
  testing::TempDir dir;
  const auto renamed = dir.path() / "renamed-tool";
  std::filesystem::copy_file(testing::kelBinary(), renamed);
  const auto result = runProcess({renamed.string()}, {});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kUsageLine);
}

TEST(AuthE2eTest, FurtherArgumentsChangeNothing) {
  // Two separate homes, so nothing the first run leaves on disk can influence the second.
  ToolRun plain, extra;
  const auto alone = plain({"auth"});
  const auto withArgs = extra({"auth", "--help", "list"});
  EXPECT_EQ(alone.exitStatus, 0);
  EXPECT_EQ(withArgs.exitStatus, 0);
  // Comparing the runs with each other keeps the test independent of which status the library
  // reports.
  EXPECT_EQ(withArgs.out, alone.out);
  EXPECT_EQ(withArgs.err, alone.err);
  // One status object, whatever the library answers.
  EXPECT_TRUE(alone.out.starts_with(R"({"status":")") && alone.out.ends_with("\"}\n")) << alone.out;
  // Together with the ending checked above, a single newline means that the output is exactly one
  // line.
  EXPECT_EQ(std::count(alone.out.begin(), alone.out.end(), '\n'), 1);
}

}  // namespace
}  // namespace kel::cli
