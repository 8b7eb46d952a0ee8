// The auth command: asks the library for read-write access and prints the resulting status.
#pragma once

#include "output/output_channels.h"
#include "photos/photo_library.h"

namespace kel::photos {

// Requests access on every run, waits without a time limit for the library's answer, prints
// {"status":"<name>"} and flushes. Returns 0 whatever the status.
int runAuth(PhotoLibrary& library, output::OutputChannels& out);

}  // namespace kel::photos
