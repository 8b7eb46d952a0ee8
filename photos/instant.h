// A point in time as the photo library gives it.
#pragma once

#include <chrono>

namespace kel::photos {

// An absolute point in time, independent of any time zone.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

}  // namespace kel::photos
