/*
 * Runs dispatch in process against a fake library and captured output, and checks the exit status,
 * the lines written and how often the factory ran. DispatchTest holds the fake and the output; its
 * factory lambda gives dispatch a BorrowedLibrary that forwards to the fake. The fake therefore
 * stays with the test after dispatch has destroyed the wrapper, and what it recorded can still be
 * read. Usage errors form a parameter table, while the working commands have a test each.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include "tests/fakes/captured_output.h"
#include "tests/fakes/fake_photo_library.h"

namespace kel::cli {
namespace {

using Lines = std::vector<std::string>;
const std::string kUsage(kUsageText);

// Hands the test's fake to dispatch and notes when dispatch lets go of it.
class BorrowedLibrary : public photos::PhotoLibrary {
 public:
  BorrowedLibrary(testing::FakePhotoLibrary& library, bool& closed)
      : library_(library), closed_(closed) {}
  // dispatch owns the wrapper through a unique_ptr, so this runs when it releases the library. The
  // flag is a reference to the fixture's member and outlives the wrapper.
  ~BorrowedLibrary() override { closed_ = true; }
  photos::AuthorizationStatus authorizationStatus(photos::AccessLevel level) override {
    return library_.authorizationStatus(level);
  }
  void requestAuthorization(photos::AccessLevel level,
                            std::function<void(photos::AuthorizationStatus)> handler) override {
    library_.requestAuthorization(level, std::move(handler));
  }
  std::unique_ptr<photos::AssetCursor> fetchAssets(const photos::FetchOptions& options) override {
    return library_.fetchAssets(options);
  }
  std::unique_ptr<photos::AssetCursor> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& localIdentifiers) override {
    return library_.fetchAssetsWithLocalIdentifiers(localIdentifiers);
  }
  void writeResourceData(const photos::ResourceRef& resource,
                         const std::filesystem::path& destination,
                         const photos::ResourceRequestOptions& options,
                         photos::CompletionHandler completion) override {
    library_.writeResourceData(resource, destination, options, std::move(completion));
  }

 private:
  testing::FakePhotoLibrary& library_;
  bool& closed_;
};

class DispatchTest : public ::testing::Test {
 protected:
  int run(const Lines& args) { return run(args, out); }
  // Lets a test pass its own sink, while the fake library, opened and closed stay those of the
  // fixture.
  int run(const Lines& args, output::OutputChannels& sink) {
    return dispatch(args, sink, [this]() -> std::unique_ptr<photos::PhotoLibrary> {
      ++opened;
      return std::make_unique<BorrowedLibrary>(library, closed);
    });
  }

  testing::FakePhotoLibrary library;
  testing::CapturedOutput out;
  // Counts factory calls over the runs of one test; gtest builds a new fixture for each test, so
  // it starts at 0 again.
  int opened = 0;
  bool closed = false;
};

struct UsageCase {
  Lines args;
  Lines stderrLines;
};

// gtest finds this by argument-dependent lookup, and a failing case is then shown by its arguments
// alone.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class UsageErrorTest : public DispatchTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, WritesTheDiagnosticAndUsageWithoutOpeningTheLibrary) {
  EXPECT_EQ(run(GetParam().args), 2);
  EXPECT_EQ(out.stderrLines(), GetParam().stderrLines);
  EXPECT_TRUE(out.stdoutLines().empty());
  EXPECT_TRUE(out.flushPoints().empty());
  EXPECT_EQ(opened, 0);
}

// Names must match byte for byte: a capital, a trailing space or a prefix such as "li" makes the
// command unknown. An empty command line and an export with too few operands expect the usage line
// alone. For "list extra --since" the stray argument is reported, not the missing value after it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageErrorTest,
    ::testing::Values(
        UsageCase{{}, {kUsage}}, UsageCase{{"Auth"}, {"Unknown command: Auth", kUsage}},
        UsageCase{{"AUTH"}, {"Unknown command: AUTH", kUsage}},
        UsageCase{{"List"}, {"Unknown command: List", kUsage}},
        UsageCase{{"EXPORT", "X/0", "out"}, {"Unknown command: EXPORT", kUsage}},
        UsageCase{{""}, {"Unknown command: ", kUsage}},
        UsageCase{{"help"}, {"Unknown command: help", kUsage}},
        UsageCase{{"-h"}, {"Unknown command: -h", kUsage}},
        UsageCase{{"--help", "auth"}, {"Unknown command: --help", kUsage}},
        UsageCase{{"auth "}, {"Unknown command: auth ", kUsage}},
        UsageCase{{"li"}, {"Unknown command: li", kUsage}},
        UsageCase{{"list", "--since"}, {"Missing ISO timestamp value for --since", kUsage}},
        UsageCase{{"list", "--since="}, {"Invalid ISO timestamp for --since: ", kUsage}},
        UsageCase{{"list", "extra", "--since"}, {"Unknown list argument: extra", kUsage}},
        UsageCase{{"list", "auth"}, {"Unknown list argument: auth", kUsage}},
        UsageCase{{"export"}, {kUsage}}, UsageCase{{"export", "X/0"}, {kUsage}}));

TEST_F(DispatchTest, AuthIgnoresFurtherArgumentsAndEndsWithZero) {
  library.statusAfterRequest = 2;
  EXPECT_EQ(run({"auth", "--help", "list"}), 0);
  EXPECT_EQ(out.stdoutLines(), Lines{R"({"status":"denied"})"});
  EXPECT_TRUE(out.stderrLines().empty());
  EXPECT_EQ(library.authorizationRequests, 1);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(closed);
}

TEST_F(DispatchTest, ListPassesTheSinceInstantAndReturnsTheListStatus) {
  library.addAsset("A");
  EXPECT_EQ(run({"list"}), 0);
  // Stops the test here if no fetch or predicate was recorded, since the next line dereferences
  // both.
  ASSERT_TRUE(library.lastFetchOptions && library.lastFetchOptions->predicate);
  EXPECT_EQ(library.lastFetchOptions->predicate->changedAfter, std::nullopt);

  EXPECT_EQ(run({"list", "--since", "2024-03-01T14:00:00+02:00"}), 0);
  // 14:00 at offset +02:00 is 12:00 UTC, which is 1709294400 seconds after the epoch.
  EXPECT_EQ(library.lastFetchOptions->predicate->changedAfter,
            photos::Instant{std::chrono::seconds{1709294400}});
  // Both runs write to the same out, so this is the total for the two: one record line.
  EXPECT_EQ(out.stdoutLines().size(), 1u);
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(closed);

  // Status 0 is reported as notDetermined, and list must then fail with 3 without asking for
  // access, as the request count below confirms.
  library.status = 0;
  EXPECT_EQ(run({"list"}), 3);
  EXPECT_EQ(out.stderrLines(),
            Lines{"Photos library access not authorized (status: notDetermined)"});
  EXPECT_EQ(library.authorizationRequests, 0);
}

TEST_F(DispatchTest, ExportWithTwoOrMoreOperandsRunsTheCommand) {
  library.status = 1;
  for (const Lines& args : {Lines{"export", "abc", "out"}, Lines{"export", "abc", "out", "x"}}) {
    testing::CapturedOutput captured;
    // The access gate comes before the id is parsed, so the result is 3 although "abc" has no
    // slash and would otherwise give 2. Reaching the gate shows that the command ran, also with a
    // fourth argument.
    EXPECT_EQ(run(args, captured), 3);
    EXPECT_EQ(captured.stderrLines(),
              Lines{"Photos library access not authorized (status: restricted)"});
  }
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace kel::cli
