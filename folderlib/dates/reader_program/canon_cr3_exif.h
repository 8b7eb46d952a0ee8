// The Exif block of a Canon CR3 file, found without exiv2's BMFF reader.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kel::folderlib::reader_program {

// The TIFF-structured data of the CMT2 box (the Exif sub-IFD's tags, stored as IFD0) in the
// Canon box of the movie header; nullopt when the file is no CR3 or has no such box.
std::optional<std::string> canonCr3ExifBlock(const std::filesystem::path& file);

}  // namespace kel::folderlib::reader_program
