#include "system/system_error_text.h"

#include <cstring>

namespace kel::system {

std::string systemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns either buffer or a static text.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace kel::system
