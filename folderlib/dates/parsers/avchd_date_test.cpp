/*
 * Builds small AVCHD movies in memory and checks the date the reader reports for them. The helpers
 * nest as the format does: MDPM user data goes into an SEI NAL unit, that into an access unit, and
 * that into a PES cut up into transport stream packets. Both tests compare the described result as
 * text: one table holds streams that end in a date or in none, the other damaged or foreign input
 * that must come out as undetermined.
 */
#include "folderlib/dates/parsers/avchd_date.h"

#include <gtest/gtest.h>

#include <string>

#include "folderlib/dates/parsers/format_test_bytes.h"

namespace kel::folderlib::parsers {
namespace {

using namespace testing;

// The length is given because the twelfth byte is zero; without it the string would end after 11
// bytes.
const std::string kMdpmUuid("\x17\xee\x8c\x60\xf8\x4d\x11\xd9\x8c\xd6\x08\x00\x20\x0c\x9a\x66", 16);

// MDPM entries: 0x18 (zone, century, year, month) and 0x19 (day, hour, minute, second), BCD.
std::string mdpm(std::uint8_t zone, const std::string& extraEntries = "") {
  const std::string entries = extraEntries + "\x18" + std::string(1, static_cast<char>(zone)) +
                              "\x20\x08\x12" + "\x19\x31\x23\x16\x24";
  // An entry is a tag and four data bytes, so the count is the size over 5: the two date entries
  // make 2, one extra entry makes 3. Extra entries must be whole for the count to hold.
  return kMdpmUuid + "MDPM" + std::string(1, static_cast<char>(entries.size() / 5)) + entries;
}

// Inserts the emulation prevention bytes H.264 puts into a NAL unit's payload.
std::string escaped(const std::string& rbsp) {
  std::string out;
  int zeros = 0;
  for (const char c : rbsp) {
    const auto byte = static_cast<unsigned char>(c);
    // 00 00 00 00 18 becomes 00 00 03 00 00 18: counting starts again after the inserted byte, and
    // 18 is above 3, so it needs none.
    if (zeros >= 2 && byte <= 3) {
      out += '\x03';
      zeros = 0;
    }
    out += c;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The size byte counts the payload before escaping, 31 for a plain mdpm(), while type, size and
// payload are escaped together. The start code stays outside, since escaping would destroy it. A
// single size byte serves only payloads below 255 bytes.
std::string seiNal(int payloadType, const std::string& payload) {
  return std::string("\0\0\0\x01\x06", 5) +
         escaped(std::string(1, static_cast<char>(payloadType)) +
                 std::string(1, static_cast<char>(payload.size())) + payload) +
         "\x80";
}

std::string accessUnit(const std::string& sei, std::size_t fillerBytes = 0) {
  std::string es = std::string("\0\0\0\x01\x09\xf0", 6);
  // With 300 filler bytes the SEI starts at PES byte 319 (9 of PES header, 6 of delimiter, 4 + 300
  // of filler), beyond the 184 bytes the first packet carries.
  if (fillerBytes > 0) es += std::string("\0\0\x01\x0c", 4) + std::string(fillerBytes, '\xff');
  return es + sei + std::string("\0\0\x01\x65", 4) + std::string(200, '\x88');
}

// The elementary stream as one PES in transport stream packets of `pid`, the last one padded
// with an adaptation field; 192-byte packets carry a 4-byte timestamp first.
std::string transportStream(unsigned pid, std::uint8_t streamId, const std::string& es,
                            bool timestamped) {
  // The PES length is 0, which leaves the size open, so the header alone does not tell where the
  // PES ends.
  const std::string pes = std::string("\0\0\x01", 3) + static_cast<char>(streamId) +
                          std::string("\0\0\x80\x00\x00", 5) + es;
  std::string out;
  for (std::size_t at = 0, counter = 0; at < pes.size(); at += 184, ++counter) {
    const auto chunk = pes.substr(at, 184);
    std::string packet = "\x47";
    // 0x40 marks the packet in which the PES starts: PID 0x1011 gives 0x50 0x11 there and 0x10
    // 0x11 in the packets after it.
    packet += static_cast<char>((at == 0 ? 0x40 : 0) | (pid >> 8));
    packet += static_cast<char>(pid & 0xff);
    if (chunk.size() == 184) {
      packet += static_cast<char>(0x10 | (counter & 0xf));
    } else {
      packet += static_cast<char>(0x30 | (counter & 0xf));
      // The length byte takes one of the 184, hence 183. A chunk of 109 bytes gets length 74: a
      // zero flags byte and 73 of stuffing. A chunk of 183 gets length 0 and no flags byte.
      const std::size_t adaptation = 183 - chunk.size();
      packet += static_cast<char>(adaptation);
      if (adaptation > 0) packet += '\0' + std::string(adaptation - 1, '\xff');
    }
    packet += chunk;
    if (timestamped) out += be(0, 4);
    out += packet;
  }
  return out;
}

// The audio PES comes first, so the reader has to pass over a stream that is not video. The second
// video PES follows so that the first access unit has a visible end.
std::string avchd(const std::string& es, bool timestamped = true) {
  return transportStream(0x1100, 0xc0, std::string(100, '\x0b'), timestamped) +
         transportStream(0x1011, 0xe0, es, timestamped) +
         transportStream(0x1011, 0xe0, accessUnit(""), timestamped);
}

TEST(AvchdDate, ReadsTheMdpmDateWithItsZone) {
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  // Zone bytes hold the sign in 0x20, the hours in the four bits above the lowest, and the half
  // hour in the lowest: 0x2b is minus, 5 and a half. 0x1e would be 15 hours, so the date stands
  // without a zone.
  const Case cases[] = {
      {"192-byte packets, UTC+1", avchd(accessUnit(seiNal(5, mdpm(0x02)))),
       "found 2008-12-31 23:16:24.000 +01:00"},
      {"188-byte packets", avchd(accessUnit(seiNal(5, mdpm(0x02))), false),
       "found 2008-12-31 23:16:24.000 +01:00"},
      {"negative zone with half hour", avchd(accessUnit(seiNal(5, mdpm(0x2b)))),
       "found 2008-12-31 23:16:24.000 -05:30"},
      {"daylight saving flag", avchd(accessUnit(seiNal(5, mdpm(0x42)))),
       "found 2008-12-31 23:16:24.000 +01:00"},
      {"zone value out of range", avchd(accessUnit(seiNal(5, mdpm(0x1e)))),
       "found 2008-12-31 23:16:24.000"},
      {"SEI across packets", avchd(accessUnit(seiNal(5, mdpm(0x02)), 300)),
       "found 2008-12-31 23:16:24.000 +01:00"},
      {"emulation bytes before the date",
       avchd(accessUnit(seiNal(5, mdpm(0x02, std::string("\x13\0\0\0\0", 5))))),
       "found 2008-12-31 23:16:24.000 +01:00"},
      {"other user data only",
       avchd(accessUnit(seiNal(5, std::string(16, 'u') + std::string("MDPM\0", 5)))), "none"},
      {"no SEI", avchd(accessUnit("")), "none"},
      {"year 0",
       avchd(accessUnit(seiNal(5, kMdpmUuid + "MDPM\x02\x18\x02" + std::string("\0\0", 2) + "\x12" +
                                      "\x19\x31\x23\x16\x24"))),
       "none"},
      {"date that is no BCD",
       avchd(accessUnit(seiNal(5, kMdpmUuid + "MDPM\x02\x18\x02\x20\x0a\x12\x19\x31\x23\x16\x24"))),
       "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::avchd, c.file)), c.expected) << c.name;
  }
}

TEST(AvchdDate, BrokenStreamsAreUndetermined) {
  std::string badSync = avchd(accessUnit(seiNal(5, mdpm(0x02))));
  // Byte 196 is the sync byte of the second packet, behind its timestamp. The audio PES fills just
  // one packet, so this is where the video starts.
  badSync[4 + 192] = 'G' + 1;
  const std::string noVideo = transportStream(0x1100, 0xc0, std::string(400, '\x0b'), true);
  // The byte before the UUID is the payload size; it goes from 31 to 127.
  std::string sizeOverrun = avchd(accessUnit(seiNal(5, mdpm(0x02))));
  // The SEI payload size, made larger than the NAL unit.
  sizeOverrun[sizeOverrun.find(kMdpmUuid) - 1] = '\x7f';
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"lost sync", badSync},
      {"no video stream", noVideo},
      {"SEI size past its unit", sizeOverrun},
      {"not a transport stream", std::string(400, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::avchd, c.file)), "undetermined") << c.name;
  }
}

}  // namespace
}  // namespace kel::folderlib::parsers
