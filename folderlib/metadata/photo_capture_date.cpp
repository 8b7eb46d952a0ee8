#include "folderlib/metadata/photo_capture_date.h"

#include <exiv2/exiv2.hpp>
#include <fstream>
#include <mutex>
#include <string>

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

std::optional<photos::Instant> exifDate(const Exiv2::ExifData& exif, const ExifDateTags& tags) {
  const auto text = exifText(exif, tags.date);
  if (!text) return std::nullopt;
  auto wall = parseDateText(*text);
  if (!wall || !wall->hasTime) return std::nullopt;
  // A fraction or offset inside the date itself wins over the separate tags.
  if (wall->timeOfDay % std::chrono::seconds{1} == std::chrono::microseconds{0}) {
    if (const auto sub = exifText(exif, tags.subSeconds)) {
      if (const auto fraction = parseSubSeconds(*sub)) wall->timeOfDay += *fraction;
    }
  }
  if (!wall->utcOffset) {
    if (const auto offset = exifText(exif, tags.offset)) wall->utcOffset = parseUtcOffset(*offset);
  }
  return toInstant(*wall);
}

std::optional<photos::Instant> xmpDate(const Exiv2::XmpData& xmp, const char* key) {
  const auto found = xmp.findKey(Exiv2::XmpKey(key));
  if (found == xmp.end()) return std::nullopt;
  const auto wall = parseDateText(found->toString());
  if (!wall) return std::nullopt;
  return toInstant(*wall);
}

// Canon CR3 files are ISO BMFF with brand "crx ".
bool isCanonCr3(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[12] = {};
  if (!in.read(head, sizeof head)) return false;
  return std::string_view(head + 4, 8) == "ftypcrx ";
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
    // exiv2 0.27 rejects many CR3 files ("corrupted image metadata"); their movie header
    // holds the capture time in UTC, to the second.
    try {
      if (isCanonCr3(file)) return readVideoCaptureDate(file);
    } catch (...) {
    }
    return std::nullopt;
  }
}

}  // namespace kel::folderlib
