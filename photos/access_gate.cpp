/*
 * Maps status numbers to names and admits only 3 and 4, reporting any other status by name on
 * standard error.
 */
#include "photos/access_gate.h"

namespace kel::photos {

std::string authorizationStatusName(AuthorizationStatus status) {
  switch (status) {
    case 0:
      return "notDetermined";
    case 1:
      return "restricted";
    case 3:
      return "authorized";
    case 4:
      return "limited";
    // Status 2 lands here along with unknown values, which the gate refuses as well.
    default:
      return "denied";
  }
}

bool passAccessGate(PhotoLibrary& library, output::OutputChannels& out) {
  const AuthorizationStatus status = library.authorizationStatus(AccessLevel::readWrite);
  if (status == 3 || status == 4) return true;
  out.writeStderr(
      "Photos library access not authorized (status: " + authorizationStatusName(status) + ")");
  return false;
}

}  // namespace kel::photos
