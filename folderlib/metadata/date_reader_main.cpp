// kel-photos-reader: the full date readers (exiv2, libavformat) in a program of their own, so
// that the tool loads their libraries only in the reader processes that need them. Started by
// IsolatedDateReaders with the request socket as descriptor 3.
#include "folderlib/metadata/capture_date.h"

int main() { kel::folderlib::serveDateRequests(3, kel::folderlib::readCaptureDateInFull); }
