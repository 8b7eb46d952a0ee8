/*
 * Builds Matroska files from nested EBML elements and checks the date read from them. The element
 * helper wraps content in an id and a size, and info and dateUtc use it to make the parts a
 * Segment holds. One test covers files whose Info can be read, with or without a usable date; the
 * other covers those where the walk fails before that.
 */
#include "folderlib/dates/parsers/matroska_date.h"

#include <gtest/gtest.h>

#include <string>

#include "folderlib/dates/parsers/format_test_bytes.h"

namespace kel::folderlib::parsers {
namespace {

using namespace testing;

// An EBML element; sizes over 126 bytes take the 8-byte form.
std::string element(const std::string& id, const std::string& content) {
  // Appended rather than "\x01" + be(…): GCC 12 at -O3 warns wrongly (-Wrestrict) about that.
  std::string size = content.size() < 127 ? be(0x80 | content.size(), 1) : std::string("\x01");
  // 127 cannot use the short form: 0x80 | 127 is 0xFF, which means an unknown size. The first byte
  // 0x01 announces seven more bytes, which hold the size.
  if (content.size() >= 127) size += be(content.size(), 7);
  return id + size + content;
}

const std::string kEbml = element("\x1a\x45\xdf\xa3", element("\x42\x82", "matroska"));
const std::string kSegmentId = "\x18\x53\x80\x67";
const std::string kUnknownSize = "\x01\xff\xff\xff\xff\xff\xff\xff";
const std::string kSeekHead = element("\x11\x4d\x9b\x74", std::string(40, '\x42'));
const std::string kCluster = element("\x1f\x43\xb6\x75", std::string(300, '\x01'));
// 2010-02-03 21:17:48 UTC, in nanoseconds since 2001-01-01.
constexpr std::uint64_t kDateUtc = 286924668ull * 1000000000ull;

std::string info(const std::string& date) {
  // Other elements stand before and after the date, so the reader has to skip one to reach it.
  return element("\x15\x49\xa9\x66",
                 element("\x2a\xd7\xb1", be(1000000, 3)) + date + element("\x4d\x80", "muxer"));
}

std::string dateUtc(std::uint64_t nanoseconds) {
  return element(std::string("\x44\x61", 2), be(nanoseconds, 8));
}

TEST(MatroskaDate, ReadsDateUtcOfWholeAndCutFiles) {
  const std::string segmentContent = kSeekHead + info(dateUtc(kDateUtc)) + kCluster;
  const std::string whole = kEbml + element(kSegmentId, segmentContent);
  // The cluster takes 312 bytes (4 of id, 8 of size, 300 of content), so losing 200 cuts only the
  // cluster, while the Segment's size still counts them.
  const std::string cutAfterInfo = whole.substr(0, whole.size() - 200);
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  // DateUTC is signed: -172801.5 seconds is two days and 1.5 seconds before 2001, hence
  // 23:59:58.500 on 29 December. The lowest value, 1 << 63, lies some 292 years before 2001 and
  // must come out as "none" without overflowing.
  const Case cases[] = {
      {"whole", whole, "found 2010-02-03 21:17:48.000 +00:00"},
      {"segment of unknown size", kEbml + kSegmentId + kUnknownSize + segmentContent,
       "found 2010-02-03 21:17:48.000 +00:00"},
      {"cut after Info", cutAfterInfo, "found 2010-02-03 21:17:48.000 +00:00"},
      {"before 2001",
       kEbml + element(kSegmentId, info(dateUtc(static_cast<std::uint64_t>(-172801500000000)))),
       "found 2000-12-29 23:59:58.500 +00:00"},
      // Next to the epoch: the zero of a writer without a clock, give or take its zone.
      {"within a day of 2001",
       kEbml + element(kSegmentId, info(dateUtc(static_cast<std::uint64_t>(-1500000000)))), "none"},
      {"the lowest DateUTC", kEbml + element(kSegmentId, info(dateUtc(1ull << 63))), "none"},
      {"Info without DateUTC", kEbml + element(kSegmentId, kSeekHead + info("") + kCluster),
       "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::matroska, c.file)), c.expected) << c.name;
  }
}

TEST(MatroskaDate, FilesWithoutAReadableInfoAreUndetermined) {
  const std::string whole = kEbml + element(kSegmentId, info(dateUtc(kDateUtc)));
  struct Case {
    const char* name;
    std::string file;
  };
  // The cut of 12 bytes takes the 8-byte element after the date and the last 4 bytes of the date
  // itself. The id starting with 0x08 has four leading zeros, so it claims 5 bytes where ids may
  // have 4.
  const Case cases[] = {
      {"cluster before Info", kEbml + element(kSegmentId, kCluster + info(dateUtc(kDateUtc)))},
      {"cut inside Info", whole.substr(0, whole.size() - 12)},
      {"DateUTC of 4 bytes", kEbml + element(kSegmentId, info(element("\x44\x61", be(1, 4))))},
      {"no segment", kEbml},
      {"not EBML", std::string(64, '\x42')},
      {"id of five bytes", kEbml + element(kSegmentId, "\x08\x01\x02\x03\x04\x81\x00")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::matroska, c.file)), "undetermined") << c.name;
  }
}

}  // namespace
}  // namespace kel::folderlib::parsers
