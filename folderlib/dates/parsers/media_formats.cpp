/*
 * Maps a file name to what is known of its format by looking up its extension in a fixed table.
 * Each row gives the kind of file, the reader for its dates if there is one, whether the EXIF
 * reader takes it, and the sidecar format. mediaFormatOf cuts out the extension, folds it to lower
 * case and compares it with the rows in turn.
 */
#include "folderlib/dates/parsers/media_formats.h"

#include <array>

namespace kel::folderlib::parsers {
namespace {

// The defaults make a row of just an extension and a kind mean that no reader and no sidecar
// format is set for it.
constexpr MediaFormat row(std::string_view extension, FileKind kind,
                          std::optional<DateFormat> reader = std::nullopt, bool exifReader = false,
                          SidecarFormat sidecar = SidecarFormat::none) {
  return MediaFormat{extension, kind, reader, exifReader, sidecar};
}

constexpr auto kPhoto = FileKind::photo;
constexpr auto kVideo = FileKind::video;
constexpr auto kSidecar = FileKind::sidecar;
constexpr auto kNoReader = std::nullopt;
constexpr bool kExif = true;

// Extensions must be in lower case and no longer than kLongestExtension, or the lookup cannot
// match them. Kind and reader are independent: qt and asf have a reader though their kind is
// other. Of two rows with the same extension the first would win.
constexpr MediaFormat kFormats[] = {
    // Photos. The EXIF reader takes JPEG and the TIFF-based raws it reads as the full reader does.
    row("jpg", kPhoto, kNoReader, kExif),
    row("jpeg", kPhoto, kNoReader, kExif),
    row("jpe", kPhoto, kNoReader, kExif),
    row("jfif", kPhoto, kNoReader, kExif),
    row("heic", kPhoto, DateFormat::heif),
    row("heif", kPhoto, DateFormat::heif),
    row("hif", kPhoto, DateFormat::heif),
    row("avif", kPhoto, DateFormat::heif),
    row("png", kPhoto),
    row("gif", kPhoto, DateFormat::gif),
    row("webp", kPhoto),
    row("tif", kPhoto, kNoReader, kExif),
    row("tiff", kPhoto, kNoReader, kExif),
    row("bmp", kPhoto),
    row("jxl", kPhoto),
    row("dng", kPhoto, kNoReader, kExif),
    row("cr2", kPhoto, kNoReader, kExif),
    row("cr3", kPhoto, DateFormat::cr3),
    row("crw", kPhoto),
    row("nef", kPhoto, kNoReader, kExif),
    row("nrw", kPhoto, kNoReader, kExif),
    row("arw", kPhoto, kNoReader, kExif),
    row("srf", kPhoto),
    row("sr2", kPhoto, kNoReader, kExif),
    row("orf", kPhoto),
    row("rw2", kPhoto),
    row("raf", kPhoto),
    row("pef", kPhoto, kNoReader, kExif),
    row("srw", kPhoto, kNoReader, kExif),
    row("rwl", kPhoto),
    row("3fr", kPhoto),
    row("erf", kPhoto),
    row("kdc", kPhoto),
    row("mrw", kPhoto),
    row("x3f", kPhoto, DateFormat::x3f),
    row("iiq", kPhoto),
    // Videos.
    row("mov", kVideo, DateFormat::quickTime),
    row("mp4", kVideo, DateFormat::quickTime),
    row("m4v", kVideo, DateFormat::quickTime),
    row("3gp", kVideo, DateFormat::quickTime),
    row("3g2", kVideo, DateFormat::quickTime),
    row("avi", kVideo, DateFormat::avi),
    row("mkv", kVideo, DateFormat::matroska),
    row("webm", kVideo, DateFormat::matroska),
    row("mts", kVideo, DateFormat::avchd),
    row("m2ts", kVideo, DateFormat::avchd),
    row("mpg", kVideo),
    row("mpeg", kVideo),
    row("wmv", kVideo, DateFormat::asf),
    // Readable, but not listed.
    row("qt", FileKind::other, DateFormat::quickTime),
    row("asf", FileKind::other, DateFormat::asf),
    // Sidecars. Google Takeout writes a .json beside each photo or video it exports.
    row("xmp", kSidecar, kNoReader, false, SidecarFormat::xmp),
    row("aae", kSidecar),
    row("json", kSidecar, kNoReader, false, SidecarFormat::takeout),
};

// Also the size of the folding buffer. Raise it when adding a longer extension.
constexpr std::size_t kLongestExtension = 4;

}  // namespace

const MediaFormat* mediaFormatOf(std::string_view fileName) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept. Cutting
  // the folders off first keeps a dot in a folder name from counting.
  const auto name = fileName.substr(fileName.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // A name whose only dot is its first character, such as ".jpg", is a hidden file without an
  // extension.
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  const auto extension = name.substr(dot + 1);
  // This must come before the copy below, which relies on the extension fitting the buffer.
  if (extension.empty() || extension.size() > kLongestExtension) return nullptr;
  std::array<char, kLongestExtension> folded{};
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    // Only ASCII letters are folded, so the result does not depend on the locale: "JPG" becomes
    // "jpg", and other bytes stay as they are.
    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view lower(folded.data(), extension.size());
  for (const MediaFormat& format : kFormats) {
    // The pointer leads into the constant table, so it stays valid for the whole run and the
    // caller must not free it.
    if (format.extension == lower) return &format;
  }
  return nullptr;
}

}  // namespace kel::folderlib::parsers
