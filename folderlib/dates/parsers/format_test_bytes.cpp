/*
 * Builds small media files as strings, runs readers on them and turns the answers into text. The
 * builders nest: each takes finished content and puts a size in front of it, so files are put
 * together from the inside out. The resulting bytes go through the same dispatch as real files,
 * and describe gives one string that a test table can compare.
 */
#include "folderlib/dates/parsers/format_test_bytes.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/exif_test_files.h"

namespace kel::folderlib::testing {

// The highest byte comes first: be(600, 4) shifts by 24, 16, 8 and 0 and gives 00 00 02 58. Bits
// above the asked width are dropped silently.
std::string be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}

std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}

std::string box(std::string_view type, std::string_view content) {
  // The size counts its own 4 bytes and the 4 of the type, so `type` must be four characters long.
  return be(content.size() + 8, 4) + std::string(type) + std::string(content);
}

std::string fullBox(std::string_view type, int version, std::string_view content) {
  return box(type, be(static_cast<std::uint64_t>(version), 1) + be(0, 3) + std::string(content));
}

std::string riffChunk(std::string_view id, std::string_view content) {
  std::string out = std::string(id) + le(content.size(), 4) + std::string(content);
  // The pad byte is left out of this chunk's size but counts in the enclosing list's: 3 bytes of
  // content give a size of 3 and 12 bytes in all.
  if (content.size() % 2 != 0) out += '\0';
  return out;
}

std::string riffList(std::string_view type, std::string_view children) {
  return riffChunk("LIST", std::string(type) + std::string(children));
}

std::string aviFile(std::string_view children) {
  return "RIFF" + le(children.size() + 4, 4) + "AVI " + std::string(children);
}

std::string mvhd(int version, std::uint64_t created) {
  // Version 1 widens both times and the duration to 8 bytes, while the time scale of 600 stays at
  // 4.
  const int width = version == 1 ? 8 : 4;
  return fullBox(
      "mvhd", version,
      be(created, width) + be(created, width) + be(600, 4) + be(0, width) + std::string(80, '\0'));
}

std::string exifTiff(std::string_view dateTimeOriginal, std::string_view subSeconds,
                     std::string_view offset) {
  std::vector<TiffEntry> entries;
  // Entries are added in ascending tag order, as TIFF requires within a directory.
  if (!dateTimeOriginal.empty()) entries.push_back(entry(0x9003, std::string(dateTimeOriginal)));
  if (!offset.empty()) entries.push_back(entry(0x9011, std::string(offset)));
  if (!subSeconds.empty()) entries.push_back(entry(0x9291, std::string(subSeconds)));
  // With all texts empty, one entry that is no date keeps the directory from being empty.
  if (entries.empty()) entries.push_back(entry(0x9000, "0231", kUndefined));
  const Bytes tiff = tiffBytes(exifLayout(entries));
  return std::string(reinterpret_cast<const char*>(tiff.data()), tiff.size());
}

// The Description tag is left open, so `properties` must bring the closing ">" itself, after its
// attributes or before its elements.
std::string xmpPacket(std::string_view properties) {
  return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" " +
         std::string(properties) +
         "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

parsers::FormatDate readBytes(parsers::DateFormat format, std::string_view bytes) {
  parsers::MemoryBytes source(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return readFormatDate(source, format);
}

bool WatchedBytes::readAt(std::uint64_t offset, std::span<std::byte> into) {
  // Counted before the read is tried, so a read that fails counts too.
  bytesRead_ += into.size();
  furthest_ = std::max(furthest_, offset + into.size());
  return memory_.readAt(offset, into);
}

std::string describe(const parsers::FormatDate& date) {
  if (date.isNone()) return "none";
  if (!date.isKnown()) return "undetermined";
  using namespace std::chrono;
  const parsers::WallTime& wall = date.date();
  const hh_mm_ss<microseconds> time(wall.timeOfDay);
  char text[64];
  std::snprintf(text, sizeof text, "found %04d-%02u-%02u %02d:%02d:%02d.%03d",
                static_cast<int>(wall.day.year()), static_cast<unsigned>(wall.day.month()),
                static_cast<unsigned>(wall.day.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count() / 1000));
  // Copied out first, because the offset below reuses `text`.
  std::string result = text;
  if (wall.utcOffset) {
    const auto offset = wall.utcOffset->count();
    // Splitting the magnitude keeps the sign in one place: -300 minutes becomes "-05:00", and -30
    // becomes "-00:30".
    const auto magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, " %c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
    result += text;
  }
  return result;
}

}  // namespace kel::folderlib::testing
