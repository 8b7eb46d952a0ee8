// The file formats the library knows, one row each, found by a file name's extension: what kind
// of file it is, which of this process's date readers takes it, and whether it is a sidecar.
// A new format is one row in media_formats.cpp.
#pragma once

#include <optional>
#include <string_view>

namespace kel::folderlib::parsers {

// What a file is to the library.
enum class FileKind { other, photo, video, sidecar };

// This process's own format date readers (format_readers.h).
enum class DateFormat { heif, quickTime, cr3, avchd, x3f, gif, matroska, asf, avi };

// The sidecars that can hold a capture date, in the order they are asked for one.
enum class SidecarFormat { none, xmp, takeout };

struct MediaFormat {
  std::string_view extension;  // lower case, without its dot
  FileKind kind = FileKind::other;
  std::optional<DateFormat> reader;
  bool exifReader = false;  // this process's EXIF reader reads it as the full reader does
  SidecarFormat sidecar = SidecarFormat::none;
};

// The row of a file name's extension (after its last dot, compared without regard to ASCII case);
// nullptr when there is none. A path's folders are ignored, and a name's leading dot starts no
// extension.
const MediaFormat* mediaFormatOf(std::string_view fileName);

}  // namespace kel::folderlib::parsers
