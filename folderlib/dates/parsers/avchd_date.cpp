/*
 * Finds the recording time that a camera stores in the H.264 stream of an AVCHD file. collectVideo
 * joins the payloads of the first video PES into a fixed buffer, readAvchdDate splits that into
 * NAL units, readSei walks the messages of each SEI unit, and mdpmDate decodes the block found
 * there. The answer is none when a slice or the true end of the data comes before a date, and
 * undetermined when the data is broken or was not all collected.
 */
#include "folderlib/dates/parsers/avchd_date.h"

#include <array>
#include <cstring>

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;

constexpr std::size_t kTsPacket = 188;
constexpr std::uint8_t kSync = 0x47;
// Enough of the elementary stream for the NAL units that precede the first slice.
constexpr std::size_t kStreamBytes = 16 * 1024;
constexpr unsigned char kMdpmUuid[16] = {0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9,
                                         0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

using Bytes = std::span<const std::uint8_t>;

// The bytes are left uninitialised; the first `length` of them are valid.
struct Stream {
  std::array<std::uint8_t, kStreamBytes> bytes;
  std::size_t length = 0;
};

// The start of the first video PES (stream ids 0xE0-0xEF), without the PES headers.
// False when the transport stream is broken.
bool collectVideo(ByteSource& source, Stream& stream, bool& complete) {
  std::array<std::uint8_t, 8> probe{};
  // Five bytes tell the two layouts apart: sync at 0 means plain 188-byte packets, sync at 4 means
  // 192-byte packets with a 4-byte prefix.
  if (!source.readAt(0, std::as_writable_bytes(std::span(probe.data(), 5)))) return false;
  std::size_t prefix = 0;
  std::size_t stride = kTsPacket;
  if (probe[0] != kSync) {
    if (probe[4] != kSync) return false;
    prefix = 4;
    stride = kTsPacket + 4;
  }
  std::optional<unsigned> videoPid;
  const std::uint64_t limit = std::min(source.size(), kAvchdScanBytes);
  std::array<std::uint8_t, kTsPacket> packet;
  complete = false;
  for (std::uint64_t at = 0; at + stride <= limit; at += stride) {
    if (!source.readAt(at + prefix, std::as_writable_bytes(std::span(packet)))) return false;
    if (packet[0] != kSync) return false;
    const bool unitStart = packet[1] & 0x40;
    // The PID has 13 bits: bytes 0x50 0x11 give 0x1011, the upper three bits being flags.
    const unsigned pid = (packet[1] & 0x1fu) << 8 | packet[2];
    const unsigned control = packet[3] >> 4 & 0x3;
    std::size_t payload = 4;
    // The adaptation field is a length byte and that many bytes, so a length of 7 puts the payload
    // at 12.
    if (control & 0x2) payload += 1 + packet[4];
    // The range check also keeps the subtraction below from wrapping.
    if (!(control & 0x1) || payload >= kTsPacket) continue;
    Bytes data(packet.data() + payload, kTsPacket - payload);
    if (!videoPid) {
      // Nine bytes are required because data[8], the length of the optional PES header, is read
      // below.
      if (!unitStart || data.size() < 9 || data[0] != 0 || data[1] != 0 || data[2] != 1 ||
          (data[3] & 0xf0) != 0xe0) {
        continue;
      }
      videoPid = pid;
    } else if (pid != *videoPid) {
      continue;
    } else if (unitStart) {
      complete = true;  // the next PES: the first one is whole
      return true;
    }
    if (unitStart) {
      const std::size_t headerLength = 9 + std::size_t{data[8]};
      if (headerLength > data.size()) return false;
      data = data.subspan(headerLength);
    }
    const auto take = std::min(data.size(), stream.bytes.size() - stream.length);
    std::memcpy(stream.bytes.data() + stream.length, data.data(), take);
    stream.length += take;
    if (stream.length == stream.bytes.size()) return true;
  }
  // True only if the scan reached the end of the source, not just its limit, and a video stream
  // was found.
  complete = limit == source.size() && videoPid;
  return true;
}

// Each half byte is one decimal digit: 0x59 gives 59, and 0x5A is refused.
std::optional<int> bcd(std::uint8_t value) {
  if ((value >> 4) > 9 || (value & 0xf) > 9) return std::nullopt;
  return (value >> 4) * 10 + (value & 0xf);
}

// The date of an MDPM block: `count` entries of a tag byte and four data bytes.
std::optional<WallTime> mdpmDate(Bytes data) {
  if (data.empty()) return std::nullopt;
  const std::size_t count = data[0];
  data = data.subspan(1);
  const std::uint8_t* dateEntry = nullptr;
  const std::uint8_t* timeEntry = nullptr;
  // Stops when fewer than five bytes remain, even if the count promises more entries.
  for (std::size_t i = 0; i < count && data.size() >= 5; ++i, data = data.subspan(5)) {
    if (data[0] == 0x18 && !dateEntry) dateEntry = data.data() + 1;
    if (data[0] == 0x19 && !timeEntry) timeEntry = data.data() + 1;
  }
  if (!dateEntry || !timeEntry) return std::nullopt;
  // The date spans both entries: the first holds zone, century, year and month, the second day,
  // hour, minute and second. Bytes 20 10 02 read as February 2010.
  const auto century = bcd(dateEntry[1]), yearInCentury = bcd(dateEntry[2]);
  const auto month = bcd(dateEntry[3]), day = bcd(timeEntry[0]);
  const auto hour = bcd(timeEntry[1]), minute = bcd(timeEntry[2]), second = bcd(timeEntry[3]);
  if (!century || !yearInCentury || !month || !day || !hour || !minute || !second) {
    return std::nullopt;
  }
  const year_month_day date{year{*century * 100 + *yearInCentury},
                            std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // Year 0 is no calendar year (and no camera's).
  if (!date.ok() || date.year() == year{0} || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  WallTime wall{date, hours{*hour} + minutes{*minute} + seconds{*second}, std::nullopt, true};
  // The zone byte: 0x20 sign, 0x1e hours, 0x01 half hour (0x40 daylight saving, included).
  const std::uint8_t zone = dateEntry[0];
  // 0x2B gives 5 hours, the half hour and the minus sign, so -05:30. Hours above 14 leave the
  // offset unset but keep the date.
  const int zoneHours = zone >> 1 & 0x0f;
  if (zoneHours <= 14) {
    const minutes offset{zoneHours * 60 + (zone & 0x01 ? 30 : 0)};
    wall.utcOffset = (zone & 0x20) ? -offset : offset;
  }
  return wall;
}

// Searches the SEI messages of one NAL unit (its payload, emulation bytes removed) for MDPM.
enum class SeiResult { date, noDate, broken };

SeiResult readSei(Bytes rbsp, WallTime& wall) {
  std::size_t pos = 0;
  // 0x80 here is the stop bit that ends the messages. Type and size are each a run of 0xff bytes
  // plus a final smaller one, so ff 05 means 260.
  while (pos < rbsp.size() && rbsp[pos] != 0x80) {
    std::size_t type = 0, size = 0;
    while (pos < rbsp.size() && rbsp[pos] == 0xff) type += rbsp[pos++];
    if (pos >= rbsp.size()) return SeiResult::broken;
    type += rbsp[pos++];
    while (pos < rbsp.size() && rbsp[pos] == 0xff) size += rbsp[pos++];
    if (pos >= rbsp.size()) return SeiResult::broken;
    size += rbsp[pos++];
    if (size > rbsp.size() - pos) return SeiResult::broken;
    const Bytes payload = rbsp.subspan(pos, size);
    pos += size;
    // Type 5 is unregistered user data; the 20 bytes are the UUID and the "MDPM" tag.
    if (type != 5 || payload.size() < 20) continue;
    if (std::memcmp(payload.data(), kMdpmUuid, 16) != 0 ||
        std::memcmp(payload.data() + 16, "MDPM", 4) != 0) {
      continue;
    }
    // A block without a valid date does not end the search; later messages are still tried.
    if (const auto date = mdpmDate(payload.subspan(20))) {
      wall = *date;
      return SeiResult::date;
    }
  }
  return SeiResult::noDate;
}

}  // namespace

FormatDate readAvchdDate(ByteSource& source) {
  Stream stream;
  bool complete = false;
  if (!collectVideo(source, stream, complete)) return FormatDate::undetermined();
  const Bytes es(stream.bytes.data(), stream.length);
  // NAL units start after 00 00 01; a slice (types 1 and 5) ends the SEI of the first access
  // unit.
  std::array<std::uint8_t, 2048> rbsp;
  std::size_t pos = 0;
  for (;;) {
    std::size_t start = pos;
    while (start + 3 <= es.size() &&
           !(es[start] == 0 && es[start + 1] == 0 && es[start + 2] == 1)) {
      ++start;
    }
    // A start code with no byte after it has no NAL header to read.
    if (start + 3 >= es.size()) break;
    start += 3;
    const unsigned type = es[start] & 0x1f;
    if (type == 1 || type == 5) return FormatDate::none();
    std::size_t end = start + 1;
    // Three zeros end a unit as well as a start code does, but 00 00 03 does not, as that is
    // escaped content.
    while (end + 3 <= es.size() &&
           !(es[end] == 0 && es[end + 1] == 0 && (es[end + 2] == 1 || es[end + 2] == 0))) {
      ++end;
    }
    if (end + 3 > es.size()) {
      // The unit runs past what was collected.
      if (!complete) break;
      end = es.size();
    }
    if (type == 6) {
      std::size_t length = 0, zeros = 0;
      for (std::size_t i = start + 1; i < end; ++i) {
        // Drops the 03 that the encoder puts after two zeros: 00 00 03 01 becomes 00 00 01.
        // Message sizes count the bytes without it.
        if (zeros >= 2 && es[i] == 3) {
          zeros = 0;
          continue;
        }
        zeros = es[i] == 0 ? zeros + 1 : 0;
        if (length == rbsp.size()) return FormatDate::undetermined();
        rbsp[length++] = es[i];
      }
      WallTime wall;
      switch (readSei(Bytes(rbsp.data(), length), wall)) {
        case SeiResult::date:
          return FormatDate::found(wall);
        case SeiResult::noDate:
          break;
        case SeiResult::broken:
          return FormatDate::undetermined();
      }
    }
    // end is at least one past the NAL header, so each round moves forward.
    pos = end;
  }
  return complete ? FormatDate::none() : FormatDate::undetermined();
}

}  // namespace kel::folderlib::parsers
