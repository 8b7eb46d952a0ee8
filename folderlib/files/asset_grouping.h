// Gathers the files of one directory into assets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "folderlib/files/file_kind.h"
#include "folderlib/files/file_status.h"
#include "folderlib/files/folder_on_path.h"

namespace kel::folderlib::files {

// A regular file of the library, as found in its directory (links already followed).
struct FileEntry {
  std::string name;  // the name's bytes as the file system holds them
  parsers::FileKind kind = parsers::FileKind::other;
  FileStatus info{};
};

// The files of one asset: one directory's photo, video and sidecar files that share a stem.
struct AssetFiles {
  std::string directory;            // relative to the root, "" for the root itself; raw bytes
  std::string stem;                 // raw bytes
  std::vector<FileEntry> photos;    // in the order they joined the asset (see groupAssets)
  std::vector<FileEntry> videos;    // in the order they joined the asset
  std::vector<FileEntry> sidecars;  // in byte order of names
  // The folder that holds the files, as a walk entered it; null for an asset looked up alone.
  std::shared_ptr<const FolderOnPath> folder;
};

// The assets of one directory's files, in byte order of their stems. A stem makes an asset
// when at least one photo or video has it. An asset's photos, and its videos, come in the order
// of their birth times when the file system records one for each of them, else (and between
// files born at the same moment) in byte order of names: a file that joins an asset later comes
// after those listed before it, so the positions already handed out keep their files. A sidecar
// belongs to the asset of its own stem; else, for a Takeout JSON sidecar, to that of the photo or
// video its name describes (IMG_1.jpg.supplemental-metadata.json, IMG_1.jpg(1).json for
// IMG_1(1).jpg: see takeoutMediaName); else, when its stem is itself a photo or video name
// (IMG_1.CR2.xmp), to that name's stem. Other files and orphaned sidecars are dropped.
std::vector<AssetFiles> groupAssets(std::vector<FileEntry> files, const std::string& directory);

// Whether the asset has two photos or two videos, whose order orderByJoining decides.
bool hasSeveralOfAKind(const AssetFiles& asset);

// The path of one of the asset's files from the root, raw bytes.
std::string relativePathOf(const AssetFiles& asset, const FileEntry& file);

// When a file of the asset joined it, in nanoseconds since the epoch; 0 where that is not known.
using JoinedNs = std::function<std::int64_t(const AssetFiles& asset, const FileEntry& file)>;

// Puts the asset's photos, and its videos, in the order they joined it: by `joinedNs` of each
// file when that is known for every file of the list, else (and between files that joined at
// the same moment) in byte order of names.
void orderByJoining(AssetFiles& asset, const JoinedNs& joinedNs);

}  // namespace kel::folderlib::files
