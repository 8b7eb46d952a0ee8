// The library's own cache of capture dates: for each file whose metadata was read, the capture
// date found (or that none was), valid while the file's stamp is unchanged. A date without a zone
// is kept as wall-clock time, so the index holds what the files say whatever TZ a run has. Files
// whose read timed out once are kept apart until a second time out makes them dateless. It only
// saves time: every failure (no cache folder, a read-only, full, busy or corrupt database) makes
// lookups miss and records do nothing, and never prints anything. It also remembers since when
// each folder has stood at its path, so that a folder that gets a new file is not taken for one
// that was moved there, and when each file of an asset of several photos or videos joined it,
// so that its files keep their order when one of them is saved again.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "folderlib/dates/index/file_stamp.h"
#include "folderlib/dates/parsers/capture_time.h"
#include "folderlib/dates/parsers/date_answer.h"
#include "folderlib/files/folder_on_path.h"

namespace kel::folderlib::index {

// One SQLite database per library root, in the cache folder. Not thread-safe; open it after the
// date reader processes are forked.
//
// The walk looks up each file whose date it needs, in any order (folders in any order, a
// folder's files in one visit or several), and records what it read for each miss. Relative
// paths use "/" and are raw bytes. After finishCompleteWalk, closing the index drops every entry
// the walk did not look up: the files of the folders it reported that it passed, and every folder
// it did not report. A walk that does not finish drops nothing.
class MetadataIndex {
 public:
  // The index of `libraryRoot` in `cacheDir` (created when missing); an index that never hits
  // when the database cannot be used or `cacheDir` lies inside the library. A database that is
  // not a valid index is replaced.
  static std::unique_ptr<MetadataIndex> open(const std::filesystem::path& libraryRoot,
                                             const std::filesystem::path& cacheDir);
  // The same in the cache folder the environment names (see metadataIndexCacheDir).
  static std::unique_ptr<MetadataIndex> openForLibrary(const std::filesystem::path& libraryRoot);

  // Writes what is pending; see finishCompleteWalk.
  ~MetadataIndex();
  MetadataIndex(const MetadataIndex&) = delete;
  MetadataIndex& operator=(const MetadataIndex&) = delete;

  // False when the index can neither hit nor record in this run.
  bool usable() const;

  // The capture date recorded for this version of the file: none when it was read and held no
  // date, unknown as notRead when the file must be read.
  parsers::DateAnswer<parsers::CaptureTime> lookup(std::string_view relativePath,
                                                   const FileStamp& stamp);

  // Remembers what was read from a file looked up in this run, with the stamp taken before
  // reading it. Writes are batched; a batch that fails is dropped.
  void record(std::string_view relativePath, const FileStamp& stamp,
              std::optional<parsers::CaptureTime> captureDate);

  // Notes that reading a file looked up in this run took too long, with the stamp taken before
  // reading it. The second time for the same stamp, in this run or a later one, the file is
  // recorded as holding no date, so that it is not read again until it changes.
  void recordTimeout(std::string_view relativePath, const FileStamp& stamp);

  // Since when `folder` has stood at its path, in nanoseconds since the epoch: its inode change
  // time (which a rename or a move sets) as it was when a run first found it there, for as long
  // as the same folder (device, inode and, where the file system records one, birth time) is
  // found there; its inode change time now for a folder the index does not know there. A
  // complete walk forgets the folders it did not ask about, so a folder that leaves its path and
  // comes back counts as arriving again.
  std::int64_t folderSinceNs(const files::FolderOnPath& folder);

  // When the file at `relativePath` joined its asset, in nanoseconds since the epoch: its birth
  // time `bornNs` as a run first asked about that path, or `nowNs` for a file whose file system
  // records no birth (0); kept while a file stands at that path, whichever file it is, so a file
  // saved again through a new file keeps its place. A complete walk forgets the paths it did not
  // ask about. `bornNs` when the index cannot record.
  std::int64_t joinedNs(std::string_view relativePath, std::int64_t bornNs, std::int64_t nowNs);

  // Call only when the walk has gone through the whole library. When the index is closed, it
  // drops every entry the walk did not look up; lookups and records of the walk's last files may
  // still come after this call.
  void finishCompleteWalk();

 private:
  struct State;
  explicit MetadataIndex(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kel::folderlib::index
