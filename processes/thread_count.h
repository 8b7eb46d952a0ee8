// How many threads this process runs, for what may only be done while it runs one (a fork).
#pragma once

namespace kel::processes {

// The threads of this process as the kernel lists them; 0 when that cannot be told.
int threadCount();

// True when this process runs one thread only: a fork of it then copies no lock another thread
// holds.
bool singleThreaded();

}  // namespace kel::processes
