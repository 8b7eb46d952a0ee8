// Permission to use the photo library: the status names and the gate that list and export pass.
#pragma once

#include <string>

#include "output/output_channels.h"
#include "photos/photo_library.h"

namespace kel::photos {

// "notDetermined", "restricted", "denied", "authorized", "limited"; "denied" for any other value.
std::string authorizationStatusName(AuthorizationStatus status);

// Reads the current read-write status without asking for anything. Returns true when access is
// authorized or limited; otherwise writes the refusal line to standard error and returns false
// (the command then ends with status 3).
bool passAccessGate(PhotoLibrary& library, output::OutputChannels& out);

}  // namespace kel::photos
