/*
 * Runs the GIF reader on files joined from hand-made blocks: a head, a loop extension, an image,
 * an XMP extension and a trailer. One test varies the order and content of whole files, the other
 * damages or cuts them and expects no answer.
 */
#include "folderlib/dates/parsers/gif_date.h"

#include <gtest/gtest.h>

#include <string>

#include "folderlib/dates/parsers/format_test_bytes.h"

namespace kel::folderlib::parsers {
namespace {

using namespace testing;

// Strings holding NUL bytes are given an explicit length, since a plain literal would end at the
// first one.
const std::string kHead = "GIF89a" + le(1, 2) + le(1, 2) + "\x80" + std::string("\0\0", 2) +
                          std::string(6, '\x33');  // two-colour global table
// Of the three NULs, two complete the 3-byte sub-block and the last is the terminator.
const std::string kLoop = "\x21\xff\x0bNETSCAPE2.0\x03\x01" + std::string("\0\0\0", 3);
const std::string kImage = "\x2c" + std::string(4, '\0') + le(1, 2) + le(1, 2) + "\x80" +
                           std::string(6, '\x44') + "\x02\x02\x4c\x01" + std::string("\0", 1);
const std::string kTrailer = "\x3b";

// The trailer is 01, then ff down to 00, then a final 00, 258 bytes in all. A walk that takes
// packet bytes for sub-block lengths lands somewhere in it, and from there each value leads to the
// last 00: ff skips 255 bytes, 02 skips 2.
std::string xmpExtension(const std::string& packet) {
  std::string trailer = "\x01";
  for (int b = 255; b >= 0; --b) trailer += static_cast<char>(b);
  return "\x21\xff\x0bXMP DataXMP" + packet + trailer + std::string("\0", 1);
}

TEST(GifDate, ReadsTheXmpDate) {
  const auto dated = xmpExtension(xmpPacket("exif:DateTimeOriginal=\"2015-01-18T12:01:01\">"));
  const auto undated = xmpExtension(xmpPacket("xmp:ModifyDate=\"2015-01-18T12:01:01\">"));
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"before the image", kHead + dated + kImage + kTrailer, "found 2015-01-18 12:01:01.000"},
      {"after the image and a loop", kHead + kLoop + kImage + dated + kTrailer,
       "found 2015-01-18 12:01:01.000"},
      {"XMP without a date", kHead + undated + kImage + kTrailer, "none"},
      {"no XMP", kHead + kLoop + kImage + kTrailer, "none"},
      {"GIF87a without colour table",
       "GIF87a" + le(1, 2) + le(1, 2) + std::string(3, '\0') + kTrailer, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::gif, c.file)), c.expected) << c.name;
  }
}

TEST(GifDate, BrokenOrCutFilesAreUndetermined) {
  const auto dated = xmpExtension(xmpPacket("xmp:CreateDate=\"2015-01-18T12:01:01\">"));
  struct Case {
    const char* name;
    std::string file;
  };
  // The 100 bytes kept of the extension are 14 of header and 86 of packet, so the 0x01 that ends
  // the XMP text is never found.
  const Case cases[] = {
      {"cut before the trailer", kHead + kLoop + kImage},
      {"cut inside the XMP", kHead + dated.substr(0, 100)},
      {"unknown block", kHead + "\x99" + kImage + kTrailer},
      {"not a GIF", "GIF90a" + kHead.substr(6) + kTrailer},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::gif, c.file)), "undetermined") << c.name;
  }
}

}  // namespace
}  // namespace kel::folderlib::parsers
