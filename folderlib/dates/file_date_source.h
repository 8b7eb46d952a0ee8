// The date pipeline's interface: what a fetch asks about its files' capture dates, and the
// sources that answer (in this folder: the quick reader, the index, the reader processes).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "folderlib/dates/parsers/capture_time.h"
#include "folderlib/dates/parsers/date_answer.h"
#include "folderlib/dates/parsers/media_kind.h"
#include "folderlib/dates/sidecars/sidecar_date.h"
#include "folderlib/files/file_status.h"
#include "folderlib/files/folder_on_path.h"

namespace kel::folderlib::dates {

// A file whose capture date an asset needs.
struct FileToDate {
  std::string path;                                     // the full path, raw bytes
  std::string relativePath;                             // from the root, raw bytes
  parsers::MediaKind kind = parsers::MediaKind::photo;  // of the asset's media, for a sidecar too
  parsers::SidecarFormat sidecar =
      parsers::SidecarFormat::none;  // the format of a sidecar, none for media
  files::FileStatus info{};
};

// The files that may give each asset of a batch its capture date, in the order they are tried:
// its photos, then its videos, in the asset's order. The first with a readable date gives it.
// Sources of dates outside the media files come after them, each as a file of its own kind (a
// sidecar, whose date is cached against its own stamp), before the asset falls back to its
// files' modification times.
// One list for the whole batch, so that a listing makes no list per asset.
struct DateRequests {
  std::vector<FileToDate> files;       // every asset's files, asset after asset
  std::vector<std::size_t> firstFile;  // where each asset's files start in `files`
};

// Where one fetch gets its files' capture dates from.
class FileDateSource {
 public:
  virtual ~FileDateSource() = default;
  // Told about the files a batch may need before known() is asked about them, so that a source
  // can start what reading them would take (a process to load) while the batch is looked up.
  virtual void expect(const std::vector<FileToDate>& files) { (void)files; }
  // What the source knows of the files without reading them: one answer per file, in the order
  // given, unknown as notRead where the file must be read. Asked about every file a batch of
  // assets may need, in the walk's order, before read() is asked about any of them.
  virtual std::vector<parsers::DateAnswer<parsers::CaptureTime>> known(
      const std::vector<FileToDate>& files);
  // Reads the files: one answer per file, in the order given. A file that could not be read this
  // time (its reader hung or could not run) is unknown, with the reason: its answer may differ
  // next time and must not be remembered. Never notRead.
  virtual std::vector<parsers::DateAnswer<parsers::CaptureTime>> read(
      const std::vector<FileToDate>& files) = 0;
  // Called once when the walk has gone through the whole library.
  virtual void walkFinished() {}
  // Since when the folder has stood at its path, in nanoseconds since the epoch (see
  // MetadataIndex::folderSinceNs); without a memory of earlier runs, its inode change time. Asked
  // in the walk's order, once for each folder on the path of an asset.
  virtual std::int64_t folderSinceNs(const files::FolderOnPath& folder) { return folder.changedNs; }
  // When the file at `relativePath`, one of several photos or videos of an asset, joined it, in
  // nanoseconds since the epoch (see MetadataIndex::joinedNs); without a memory of earlier runs,
  // its birth time, 0 where its file system records none.
  virtual std::int64_t joinedNs(const std::string& relativePath, const files::FileStatus& info) {
    (void)relativePath;
    return info.bornNs;
  }
};

// What a date source is made for: one walk through the whole library, in the walk's order;
// single assets found by their identifiers; or the order of the files of one such asset that has
// several photos or videos (joinedNs only).
enum class DateUse { libraryWalk, singleAssets, assetOrder };

// Makes the date source for one fetch, on the thread that then reads dates from it.
using DateSourcePerFetch = std::function<std::unique_ptr<FileDateSource>(DateUse use)>;

}  // namespace kel::folderlib::dates
