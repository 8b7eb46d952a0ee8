/*
 * Classifies files by the extension in their name alone, without opening them, and also gives a
 * name's stem and tells which names to leave out. Extensions are lowercased before the lookup in
 * the lists; stems and system folder names keep their case.
 */
#include "folderlib/file_kind.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace kel::folderlib {

namespace {

// Entries must be lower case, without the dot and at most four characters, or fileKindOf can never
// match them.
constexpr std::string_view kPhotoExtensions[] = {
    "jpg",  "jpeg", "jpe", "jfif", "heic", "heif", "hif", "avif", "png", "gif", "webp", "tif",
    "tiff", "bmp",  "jxl", "dng",  "cr2",  "cr3",  "crw", "nef",  "nrw", "arw", "srf",  "sr2",
    "orf",  "rw2",  "raf", "pef",  "srw",  "rwl",  "3fr", "erf",  "kdc", "mrw", "x3f",  "iiq"};
constexpr std::string_view kVideoExtensions[] = {"mov",  "mp4", "m4v",  "3gp", "3g2",  "avi", "mkv",
                                                 "webm", "mts", "m2ts", "mpg", "mpeg", "wmv"};
// json: Google Takeout writes one beside each photo or video it exports.
constexpr std::string_view kSidecarExtensions[] = {"xmp", "aae", "json"};
constexpr std::string_view kSystemFolders[] = {"@eaDir", "#recycle", "#snapshot", "lost+found"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

}  // namespace

FileKind fileKindOf(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return FileKind::other;
  std::string extension(name.substr(dot + 1));
  // "IMG_1." ends up here with an empty extension. A longer listed extension would need this limit
  // raised.
  if (extension.empty() || extension.size() > 4) return FileKind::other;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (contains(kPhotoExtensions, extension)) return FileKind::photo;
  if (contains(kVideoExtensions, extension)) return FileKind::video;
  if (contains(kSidecarExtensions, extension)) return FileKind::sidecar;
  return FileKind::other;
}

// The result points into the caller's characters and must not outlive them. P.2024.mp4 gives
// P.2024.
std::string_view stemOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool isExcludedName(std::string_view name) {
  // The empty check comes first because front() on an empty view is undefined.
  return name.empty() || name.front() == '.' || contains(kSystemFolders, name);
}

}  // namespace kel::folderlib
