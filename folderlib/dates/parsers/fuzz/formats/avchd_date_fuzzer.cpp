// libFuzzer entry point for the AVCHD date reader.
#include "folderlib/dates/parsers/fuzz/formats/format_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kel::folderlib::parsers::fuzzFormatReader(kel::folderlib::parsers::DateFormat::avchd, data,
                                                   size);
}
