/*
 * Runs one table of status values through both the naming function and the gate, using a fake
 * library and captured output. Each case also checks what the gate leaves alone: it reads the
 * status once, asks for no permission and writes nothing to standard output.
 */
#include "photos/access_gate.h"

#include <gtest/gtest.h>

#include "tests/fakes/captured_output.h"
#include "tests/fakes/fake_photo_library.h"

namespace kel::photos {
namespace {

struct StatusCase {
  AuthorizationStatus status;
  const char* name;
  bool passes;
};

// Shows the number, since several cases share the name "denied".
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

class AccessGateTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(AccessGateTest, NamesTheStatusAndPassesOnlyAuthorizedOrLimited) {
  const auto& param = GetParam();
  EXPECT_EQ(authorizationStatusName(param.status), param.name);

  testing::FakePhotoLibrary library;
  library.status = param.status;
  testing::CapturedOutput out;
  EXPECT_EQ(passAccessGate(library, out), param.passes);

  EXPECT_EQ(library.statusReads, 1);
  EXPECT_EQ(library.lastAccessLevel, AccessLevel::readWrite);
  EXPECT_EQ(library.authorizationRequests, 0);
  EXPECT_TRUE(out.stdoutLines().empty());
  if (param.passes) {
    EXPECT_TRUE(out.stderrLines().empty());
  } else {
    // Compares the whole list, so a second line would fail too.
    EXPECT_EQ(out.stderrLines(), std::vector<std::string>{
                                     std::string("Photos library access not authorized (status: ") +
                                     param.name + ")"});
  }
}

// 5, 7, -1 and the smallest 64-bit value have no name of their own and must be refused as
// "denied".
INSTANTIATE_TEST_SUITE_P(
    Statuses, AccessGateTest,
    ::testing::Values(StatusCase{0, "notDetermined", false}, StatusCase{1, "restricted", false},
                      StatusCase{2, "denied", false}, StatusCase{3, "authorized", true},
                      StatusCase{4, "limited", true}, StatusCase{5, "denied", false},
                      StatusCase{7, "denied", false}, StatusCase{-1, "denied", false},
                      StatusCase{INT64_MIN, "denied", false}));

}  // namespace
}  // namespace kel::photos
