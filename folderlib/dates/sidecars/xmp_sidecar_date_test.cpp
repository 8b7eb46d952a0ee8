/*
 * Writes a small XMP file, reads its capture date back, and checks that a missing file gives none.
 */
#include "folderlib/dates/sidecars/xmp_sidecar_date.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/process.h"

namespace kel::folderlib::sidecars {
namespace {

using namespace std::chrono;

TEST(XmpSidecarDate, ReadsTheSidecarFile) {
  const kel::testing::TempDir dir;
  const auto path = (dir.path() / "IMG_1.xmp").string();
  // The stream closes with this statement, so the text is on file before the read.
  std::ofstream(path) << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
                         "photoshop:DateCreated=\"2018-02-03T04:05:06\"/></rdf:RDF></x:xmpmeta>";
  const auto wall = readXmpSidecarDate(path);
  ASSERT_TRUE(wall);
  // DateCreated names no zone, so a wall clock time is expected.
  EXPECT_EQ(captureTimeOf(*wall), parsers::CaptureTime::wallClock(
                                      sys_days{2018y / 2 / 3}.time_since_epoch() + 4h + 5min + 6s));
  EXPECT_FALSE(readXmpSidecarDate((dir.path() / "missing.xmp").string()));
}

}  // namespace
}  // namespace kel::folderlib::sidecars
