#include "folderlib/dates/reader_program/photo_capture_date.h"

#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <string>

#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/exif_date.h"
#include "folderlib/dates/reader_program/canon_cr3_exif.h"
#include "folderlib/dates/reader_program/video_capture_date.h"

namespace kel::folderlib::reader_program {
namespace {

void ignoreLogMessage(int, const char*) {}

void initializeExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(ignoreLogMessage);
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF(true);
  });
}

std::optional<std::string> exifText(const Exiv2::ExifData& exif, const Exiv2::ExifKey& key) {
  const auto found = exif.findKey(key);
  if (found == exif.end()) return std::nullopt;
  return found->toString();
}

// The TIFF/EP place of DateTimeOriginal, in IFD0, which some writers use instead of the Exif
// sub-IFD; it takes the sub-IFD's sub-seconds and offset.
std::optional<parsers::CaptureTime> ifd0Date(const Exiv2::ExifData& exif) {
  return parsers::exifDate(exifText(exif, Exiv2::ExifKey("Exif.Image.DateTimeOriginal")),
                           exifText(exif, Exiv2::ExifKey("Exif.Photo.SubSecTimeOriginal")),
                           exifText(exif, Exiv2::ExifKey("Exif.Photo.OffsetTimeOriginal")));
}

// xmp:CreateDate comes last: it is the capture date for cameras and scanners, but editors
// that never saw the shot set it too.
constexpr const char* kXmpDates[] = {"Xmp.exif.DateTimeOriginal", "Xmp.photoshop.DateCreated",
                                     "Xmp.xmp.CreateDate"};

std::optional<parsers::CaptureTime> xmpDate(const Exiv2::XmpData& xmp, const char* key) {
  const auto found = xmp.findKey(Exiv2::XmpKey(key));
  if (found == xmp.end()) return std::nullopt;
  const auto wall = parsers::parseDateText(found->toString());
  if (!wall) return std::nullopt;
  return parsers::captureTimeOf(*wall);
}

// The text of the first tag with that number, whatever IFD exiv2 filed it under.
std::optional<std::string> exifTextByTag(const Exiv2::ExifData& exif, std::uint16_t tag) {
  for (const auto& datum : exif) {
    if (datum.tag() == tag) return datum.toString();
  }
  return std::nullopt;
}

// CR3 keeps its Exif tags in a box of their own, as a TIFF structure whose IFD0 holds them.
std::optional<parsers::CaptureTime> readCanonCr3Exif(const std::filesystem::path& file) {
  const auto block = canonCr3ExifBlock(file);
  if (!block) return std::nullopt;
  Exiv2::ExifData exif;
  Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block->data()),
                            static_cast<std::uint32_t>(block->size()));
  return parsers::exifDate(exifTextByTag(exif, parsers::kExifDateTimeOriginal),
                           exifTextByTag(exif, parsers::kExifSubSecTimeOriginal),
                           exifTextByTag(exif, parsers::kExifOffsetTimeOriginal));
}

std::optional<parsers::CaptureTime> readWithExiv2(const std::filesystem::path& file) {
  // exiv2 reads "-" as standard input and "http://..." as a URL; a relative name gets "./" so
  // that it is always taken as a file.
  const std::string name = file.is_relative() ? "./" + file.string() : file.string();
  auto image = Exiv2::ImageFactory::open(name, false);
  image->readMetadata();
  const auto& exif = image->exifData();
  const auto subIfdText = [&exif](std::uint16_t tag) {
    return exifText(exif, Exiv2::ExifKey(tag, "Photo"));
  };
  if (const auto date = parsers::exifSubIfdDate(subIfdText)) return date;
  if (const auto date = ifd0Date(exif)) return date;
  for (const char* key : kXmpDates) {
    if (const auto date = xmpDate(image->xmpData(), key)) return date;
  }
  return std::nullopt;
}

}  // namespace

std::optional<parsers::CaptureTime> readPhotoCaptureDate(const std::filesystem::path& file) {
  try {
    initializeExiv2();
    return readWithExiv2(file);
  } catch (...) {
  }
  // exiv2 0.27 rejects some CR3 files ("corrupted image metadata"). Their Exif box is read on its
  // own, else the movie header's creation time (UTC, whole seconds) is used.
  try {
    if (canonCr3ExifBlock(file)) {
      if (auto date = readCanonCr3Exif(file)) return date;
      return readVideoCaptureDate(file);
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace kel::folderlib::reader_program
