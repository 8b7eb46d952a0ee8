// kel-photos-reader: the full date readers (exiv2, libavformat) in a program of their own, so
// that the tool loads their libraries only in the reader processes that need them. Started once
// by IsolatedDateReaders as `kel-photos-reader --spawner <pid of the tool>`, with the control
// socket as descriptor 3; the readers are forks of it.
#include <charconv>
#include <cstring>

#include "folderlib/dates/isolated_date_readers.h"
#include "folderlib/dates/reader_program/capture_date.h"

int main(int argc, char** argv) {
  pid_t parent = 0;
  if (argc != 3 || std::strcmp(argv[1], "--spawner") != 0) return 2;
  const char* end = argv[2] + std::strlen(argv[2]);
  const auto [last, error] = std::from_chars(argv[2], end, parent);
  if (error != std::errc{} || last != end || parent <= 0) return 2;
  // The quick readers first, as the listing process tries them on local disks: a file on a share,
  // which only this program reads, then gets the same date.
  kel::folderlib::dates::runDateReaderSpawner(3, parent,
                                              kel::folderlib::reader_program::readCaptureDate);
}
