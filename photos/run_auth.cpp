#include "photos/run_auth.h"

#include <memory>
#include <semaphore>

#include "output/records.h"
#include "photos/access_gate.h"

namespace kel::photos {

namespace {

// Shared by runAuth and the handler, which may outlive the call. The handler writes status and
// then releases answered; the waiter reads status only after acquiring, so no lock is needed.
struct AuthAnswer {
  AuthorizationStatus status = 0;
  std::counting_semaphore<> answered{0};
};

}  // namespace

int runAuth(PhotoLibrary& library, output::OutputChannels& out) {
  auto answer = std::make_shared<AuthAnswer>();
  library.requestAuthorization(AccessLevel::readWrite, [answer](AuthorizationStatus status) {
    answer->status = status;
    answer->answered.release();
  });
  // An answer given before this point is kept in the semaphore's count.
  answer->answered.acquire();

  if (const auto encoded =
          output::encodeRecord(output::AuthOutput{authorizationStatusName(answer->status)})) {
    out.writeStdoutLine(*encoded);
    out.flushStdout();
  }
  return 0;
}

}  // namespace kel::photos
