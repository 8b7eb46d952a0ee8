#include "folderlib/metadata/photo_capture_date.h"

#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <string>

#include "folderlib/metadata/canon_cr3_exif.h"
#include "folderlib/metadata/date_text.h"
#include "folderlib/metadata/video_capture_date.h"

namespace kel::folderlib {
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

std::optional<std::string> exifText(const Exiv2::ExifData& exif, const char* key) {
  const auto found = exif.findKey(Exiv2::ExifKey(key));
  if (found == exif.end()) return std::nullopt;
  return found->toString();
}

// One EXIF date with the tags that refine it.
struct ExifDateTags {
  const char* date;
  const char* subSeconds;
  const char* offset;
};

constexpr ExifDateTags kExifDates[] = {
    {"Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal",
     "Exif.Photo.OffsetTimeOriginal"},
    {"Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized",
     "Exif.Photo.OffsetTimeDigitized"},
    // The TIFF/EP place of DateTimeOriginal, in IFD0; some writers use it instead.
    {"Exif.Image.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal",
     "Exif.Photo.OffsetTimeOriginal"},
};

// xmp:CreateDate comes last: it is the capture date for cameras and scanners, but editors
// that never saw the shot set it too.
constexpr const char* kXmpDates[] = {"Xmp.exif.DateTimeOriginal", "Xmp.photoshop.DateCreated",
                                     "Xmp.xmp.CreateDate"};

// An EXIF date refined by its sub-second and offset tags.
std::optional<photos::Instant> exifDate(const std::optional<std::string>& date,
                                        const std::optional<std::string>& subSeconds,
                                        const std::optional<std::string>& offset) {
  if (!date) return std::nullopt;
  auto wall = parseDateText(*date);
  if (!wall || !wall->hasTime) return std::nullopt;
  // A fraction or offset inside the date itself wins over the separate tags.
  if (subSeconds && wall->timeOfDay % std::chrono::seconds{1} == std::chrono::microseconds{0}) {
    if (const auto fraction = parseSubSeconds(*subSeconds)) wall->timeOfDay += *fraction;
  }
  if (offset && !wall->utcOffset) wall->utcOffset = parseUtcOffset(*offset);
  return toInstant(*wall);
}

std::optional<photos::Instant> exifDate(const Exiv2::ExifData& exif, const ExifDateTags& tags) {
  return exifDate(exifText(exif, tags.date), exifText(exif, tags.subSeconds),
                  exifText(exif, tags.offset));
}

std::optional<photos::Instant> xmpDate(const Exiv2::XmpData& xmp, const char* key) {
  const auto found = xmp.findKey(Exiv2::XmpKey(key));
  if (found == xmp.end()) return std::nullopt;
  const auto wall = parseDateText(found->toString());
  if (!wall) return std::nullopt;
  return toInstant(*wall);
}

// The text of the first tag with that number, whatever IFD exiv2 filed it under.
std::optional<std::string> exifTextByTag(const Exiv2::ExifData& exif, std::uint16_t tag) {
  for (const auto& datum : exif) {
    if (datum.tag() == tag) return datum.toString();
  }
  return std::nullopt;
}

// CR3 keeps its Exif tags in a box of their own, as a TIFF structure whose IFD0 holds them.
std::optional<photos::Instant> readCanonCr3Exif(const std::filesystem::path& file) {
  const auto block = canonCr3ExifBlock(file);
  if (!block) return std::nullopt;
  Exiv2::ExifData exif;
  Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block->data()),
                            static_cast<std::uint32_t>(block->size()));
  constexpr std::uint16_t kDateTimeOriginal = 0x9003;
  constexpr std::uint16_t kOffsetTimeOriginal = 0x9011;
  constexpr std::uint16_t kSubSecTimeOriginal = 0x9291;
  return exifDate(exifTextByTag(exif, kDateTimeOriginal), exifTextByTag(exif, kSubSecTimeOriginal),
                  exifTextByTag(exif, kOffsetTimeOriginal));
}

std::optional<photos::Instant> readWithExiv2(const std::filesystem::path& file) {
  // exiv2 reads "-" as standard input and "http://..." as a URL; a relative name gets "./" so
  // that it is always taken as a file.
  const std::string name = file.is_relative() ? "./" + file.string() : file.string();
  auto image = Exiv2::ImageFactory::open(name, false);
  image->readMetadata();
  for (const auto& tags : kExifDates) {
    if (const auto date = exifDate(image->exifData(), tags)) return date;
  }
  for (const char* key : kXmpDates) {
    if (const auto date = xmpDate(image->xmpData(), key)) return date;
  }
  return std::nullopt;
}

}  // namespace

std::optional<photos::Instant> readPhotoCaptureDate(const std::filesystem::path& file) {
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

}  // namespace kel::folderlib
