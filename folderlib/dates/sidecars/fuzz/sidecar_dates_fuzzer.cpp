// libFuzzer target: the sidecar and file-name date readers on arbitrary bytes. Each must return
// without a fault, and whatever date it gives must be a valid calendar day and time of day.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "folderlib/dates/parsers/file_name_date.h"
#include "folderlib/dates/sidecars/takeout_sidecar.h"
#include "folderlib/dates/sidecars/xmp_sidecar_date.h"

namespace {

void check(const std::optional<kel::folderlib::parsers::WallTime>& wall) {
  if (!wall) return;
  if (!wall->day.ok() || wall->timeOfDay < std::chrono::microseconds{0} ||
      wall->timeOfDay > std::chrono::hours{24}) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(kel::folderlib::parsers::xmpCaptureDate(text));
  check(kel::folderlib::sidecars::takeoutPhotoTakenTime(text));
  check(kel::folderlib::parsers::fileNameDate(text, std::chrono::system_clock::now()));
  if (const auto media = kel::folderlib::sidecars::takeoutMediaName(text)) {
    if (media->size() > size + 1) std::abort();
  }
  return 0;
}
