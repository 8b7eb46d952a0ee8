/*
 * Runs the auth command against fake libraries and checks the printed line, the exit code and the
 * number of requests. Each status is combined with both handler timings, since the answer may
 * arrive before or after the request call returns. A further test answers on the calling thread
 * itself.
 */
#include "photos/run_auth.h"

#include <gtest/gtest.h>

#include "tests/fakes/captured_output.h"
#include "tests/fakes/fake_photo_library.h"

namespace kel::photos {
namespace {

using testing::HandlerTiming;

struct AuthCase {
  AuthorizationStatus delivered;
  const char* line;
};

void PrintTo(const AuthCase& c, std::ostream* os) { *os << "status " << c.delivered; }

class RunAuthTest : public ::testing::TestWithParam<std::tuple<AuthCase, HandlerTiming>> {};

TEST_P(RunAuthTest, PrintsTheDeliveredStatusOnceAndReturnsZero) {
  const auto& [param, timing] = GetParam();
  testing::CapturedOutput out;
  // Starts at a value other than the expected 0, so the later check depends on what runAuth
  // returned.
  int code = -1;
  {
    // The library lives in its own block: its destructor waits for the handler threads, so none is
    // still running when the output is checked.
    testing::FakePhotoLibrary library;
    library.timing = timing;
    // The current status must not leak into the answer: only the request's result counts.
    library.status = 3;
    library.statusAfterRequest = param.delivered;
    code = runAuth(library, out);
    EXPECT_EQ(library.authorizationRequests, 1);
    EXPECT_EQ(library.lastAccessLevel, AccessLevel::readWrite);
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.stdoutLines(), std::vector<std::string>{param.line});
  EXPECT_EQ(out.flushPoints(), std::vector<std::size_t>{1});
  EXPECT_TRUE(out.stderrLines().empty());
}

// Seven statuses times two timings make 14 runs. The values 7 and -1 have no name of their own and
// are expected to print as denied.
INSTANTIATE_TEST_SUITE_P(
    StatusesAndTimings, RunAuthTest,
    ::testing::Combine(::testing::Values(AuthCase{0, R"({"status":"notDetermined"})"},
                                         AuthCase{1, R"({"status":"restricted"})"},
                                         AuthCase{2, R"({"status":"denied"})"},
                                         AuthCase{3, R"({"status":"authorized"})"},
                                         AuthCase{4, R"({"status":"limited"})"},
                                         AuthCase{7, R"({"status":"denied"})"},
                                         AuthCase{-1, R"({"status":"denied"})"}),
                       ::testing::Values(HandlerTiming::beforeReturn, HandlerTiming::afterReturn)));

// A library that answers on the calling thread, inside the request call.
class InlineAnswerLibrary : public testing::FakePhotoLibrary {
 public:
  // The interface promises a handler call on another thread; this override answers on the caller's
  // thread to cover the earliest possible answer.
  void requestAuthorization(AccessLevel,
                            std::function<void(AuthorizationStatus)> handler) override {
    ++authorizationRequests;
    // This releases the semaphore before runAuth reaches its acquire. The count is then 1, so the
    // acquire returns at once instead of waiting forever.
    handler(4);
  }
};

TEST(RunAuthInlineTest, AnswerInsideTheRequestCallIsKept) {
  InlineAnswerLibrary library;
  testing::CapturedOutput out;
  EXPECT_EQ(runAuth(library, out), 0);
  EXPECT_EQ(library.authorizationRequests, 1);
  EXPECT_EQ(out.stdoutLines(), std::vector<std::string>{R"({"status":"limited"})"});
}

}  // namespace
}  // namespace kel::photos
