// Gathers the files of one directory into assets.
#pragma once

#include <string>
#include <vector>

#include "folderlib/file_kind.h"
#include "folderlib/file_status.h"

namespace kel::folderlib {

// A regular file of the library, as found in its directory (links already followed).
struct FileEntry {
  std::string name;  // the name's bytes as the file system holds them
  FileKind kind = FileKind::other;
  FileStatus info{};
};

// The files of one asset: one directory's photo, video and sidecar files that share a stem.
struct AssetFiles {
  std::string directory;            // relative to the root, "" for the root itself; raw bytes
  std::string stem;                 // raw bytes
  std::vector<FileEntry> photos;    // in byte order of names
  std::vector<FileEntry> videos;    // in byte order of names
  std::vector<FileEntry> sidecars;  // in byte order of names
};

// The assets of one directory's files, in byte order of their stems. A stem makes an asset
// when at least one photo or video has it. A sidecar belongs to the asset of its own stem; else,
// for a Takeout JSON sidecar, to that of the photo or video its name describes
// (IMG_1.jpg.supplemental-metadata.json, IMG_1.jpg(1).json for IMG_1(1).jpg: see
// takeoutMediaName); else, when its stem is itself a photo or video name (IMG_1.CR2.xmp), to
// that name's stem. Other files and orphaned sidecars are dropped.
std::vector<AssetFiles> groupAssets(std::vector<FileEntry> files, const std::string& directory);

}  // namespace kel::folderlib
