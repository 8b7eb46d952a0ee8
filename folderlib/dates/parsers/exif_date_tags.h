// A small, bounded reader of the EXIF capture-date tags of JPEG and TIFF-based files, for the
// common case where a full metadata library would be much slower. It only answers when sure;
// everything else goes to the full reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/date_answer.h"
#include "folderlib/dates/parsers/date_text.h"

namespace kel::folderlib::parsers {

// How much of a file the reader looks at.
inline constexpr std::size_t kExifPrefixBytes = 64 * 1024;

// One ASCII tag as a full reader shows it: the stored characters up to the first NUL.
struct ExifTagText {
  static constexpr std::size_t kCapacity = 32;

  bool present = false;
  std::size_t length = 0;
  std::array<char, kCapacity> chars{};

  std::string_view text() const { return {chars.data(), length}; }
};

// The date tags of a file whose Exif sub-IFD holds DateTimeOriginal or DateTimeDigitized, or
// whose XMP packet a capture date: all six as the file stores them in the sub-IFD (absent ones
// are not present).
struct ExifDateTags {
  // The file also holds (or may hold) a date elsewhere (IFD0 DateTimeOriginal, an
  // XMP packet the reader does not read, an embedded preview), which counts only when neither
  // EXIF date converts. If they do not convert, read the file with the full reader.
  bool otherDateSources = false;
  // A JPEG's XMP capture date (exif:DateTimeOriginal, photoshop:DateCreated, xmp:CreateDate, the
  // first that parses), which counts when neither EXIF date converts and otherDateSources is
  // false.
  std::optional<WallTime> xmpDate;
  ExifTagText dateTimeOriginal;     // 0x9003
  ExifTagText subSecTimeOriginal;   // 0x9291
  ExifTagText offsetTimeOriginal;   // 0x9011
  ExifTagText dateTimeDigitized;    // 0x9004
  ExifTagText subSecTimeDigitized;  // 0x9292
  ExifTagText offsetTimeDigitized;  // 0x9012
};

// Reads the date tags from the first bytes of a file (at most kExifPrefixBytes are used): found
// with the tags; none for a well-formed file with neither date in its Exif sub-IFD, nor an IFD0
// DateTimeOriginal, nor a date in its XMP; undetermined for one malformed, truncated, past the
// prefix, or anything unusual, which the full reader must read. Never allocates, never throws.
DateAnswer<ExifDateTags> readExifDateTags(std::span<const std::byte> prefix);

// Reads the date tags of a TIFF structure whose IFD0 is itself the Exif IFD, as Canon CR3 files
// store it (their CMT2 box). At most kExifPrefixBytes are used. Never allocates, never throws.
DateAnswer<ExifDateTags> readExifIfdDateTags(std::span<const std::byte> tiff);

// Reads the first kExifPrefixBytes of the file into a fixed buffer and parses them;
// `undetermined` when the file cannot be read. With the file's size known (`size`), a file
// smaller than the buffer is read with a single call.
DateAnswer<ExifDateTags> readExifDateTagsFromFile(const std::string& file,
                                                  std::optional<std::uint64_t> size = std::nullopt);

}  // namespace kel::folderlib::parsers
