// Hand-made file bytes for tests of the format date readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/byte_source.h"
#include "folderlib/dates/parsers/format_date.h"
#include "folderlib/dates/parsers/format_readers.h"

namespace kel::folderlib::testing {

// Unsigned integers of `bytes` bytes, big- or little-endian.
std::string be(std::uint64_t value, int bytes);
std::string le(std::uint64_t value, int bytes);

// An ISO base media box, and a full box (version, zero flags, then `content`).
std::string box(std::string_view type, std::string_view content);
std::string fullBox(std::string_view type, int version, std::string_view content);

// A RIFF chunk (padded to an even size), a RIFF list of `type`, and an AVI file of `children`.
std::string riffChunk(std::string_view id, std::string_view content);
std::string riffList(std::string_view type, std::string_view children);
std::string aviFile(std::string_view children);

// A QuickTime movie header (version 0 or 1) created `created` seconds after 1904-01-01 UTC.
std::string mvhd(int version, std::uint64_t created);

// A little-endian TIFF structure with these Exif IFD date texts (empty ones left out).
std::string exifTiff(std::string_view dateTimeOriginal, std::string_view subSeconds = "",
                     std::string_view offset = "");

// An XMP packet with `properties` (attributes or elements) in its description.
std::string xmpPacket(std::string_view properties);

parsers::FormatDate readBytes(parsers::DateFormat format, std::string_view bytes);

// Bytes in memory that keep count of what a reader asks for.
class WatchedBytes final : public parsers::ByteSource {
 public:
  explicit WatchedBytes(std::string_view bytes)
      : memory_(std::as_bytes(std::span(bytes.data(), bytes.size()))) {}
  std::uint64_t size() const override { return memory_.size(); }
  bool readAt(std::uint64_t offset, std::span<std::byte> into) override;

  std::uint64_t bytesRead() const { return bytesRead_; }
  // The offset just past the furthest byte asked for.
  std::uint64_t furthest() const { return furthest_; }

 private:
  parsers::MemoryBytes memory_;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t furthest_ = 0;
};

// "found 2021-04-11 15:47:53.054 -05:00", "found 2009-11-28 13:05:20.000" (no zone), "none" or
// "undetermined": one text to compare in tables.
std::string describe(const parsers::FormatDate& date);

}  // namespace kel::folderlib::testing
