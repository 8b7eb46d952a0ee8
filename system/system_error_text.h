// The system's text for an errno value, safe to call from any thread.
#pragma once

#include <string>

namespace kel::system {

std::string systemErrorText(int error);

}  // namespace kel::system
