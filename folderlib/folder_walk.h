// The library's assets, found one at a time by walking the folder tree.
#pragma once

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "folderlib/directory_listing.h"
#include "folderlib/files/asset_grouping.h"
#include "folderlib/folder_library.h"
#include "folderlib/folder_listing_process.h"
#include "folderlib/shares/mounted_shares.h"
#include "system/unique_fd.h"

namespace kel::folderlib {

// Depth-first from the root: in each directory its files' assets first, then its
// subdirectories, each in byte order of names. Holds one directory's entries per level of the
// current path, and the identity of every directory entered. Each directory is entered once, at
// the first path that reaches it: a link to one already entered (an ancestor, or a folder linked
// from several places) is passed over without a word, as nothing is missing from the listing.
// A folder that cannot be read is skipped with one diagnostic line, and so is every other entry
// whose status cannot be read (a file, a link): nothing is left out in silence.
//
// With `shares`, folders that are not on a local file system, or that cannot be shown to be on
// the same one as their parent without calling into another, are listed by that process: one
// whose listing makes no progress within its limit is given up with a diagnostic line, and the
// walk goes on. Without it, everything is read in this process. `mounts` says on which entries
// such file systems may be mounted; the status of other regular files of a local folder is read
// here directly.
class FolderWalk {
 public:
  FolderWalk(std::filesystem::path root, DiagnosticSink diagnostics,
             FolderListingProcess* shares = nullptr,
             shares::ShareMounts mounts = shares::ShareMounts::unknown());

  // The next asset's files, or nullopt after the last one.
  std::optional<files::AssetFiles> next();

  // After this many folders of one share in a row made no progress, its other folders are given
  // up without being tried, so a share that stopped answering costs a few stall limits, not one
  // per folder.
  static constexpr int kStallsPerShare = 3;

 private:
  struct Level {
    system::UniqueFd fd;  // none for a folder listed by the listing process
    std::string relativePath;
    dev_t device = 0;
    std::vector<std::string> subdirectories;
    std::size_t nextSubdirectory = 0;
    std::shared_ptr<const files::FolderOnPath> folder;
  };

  void start();
  void enterSubdirectory(Level& parent, const std::string& name, std::string relativePath);
  void enter(system::UniqueFd fd, std::string relativePath);
  void enterListed(FolderListingReply reply, std::string relativePath);
  void enterOnShare(const std::string& relativePath, std::optional<dev_t> device,
                    const std::function<system::UniqueFd()>& openLocal);
  std::string pathOf(const std::string& relativePath) const;
  int statLinked(int dirFd, const std::string& relativePath, const char* name, struct stat& info,
                 std::int64_t& bornNs);
  void addLevel(Level level, const struct stat& info, std::int64_t bornNs,
                DirectoryListing& listing);
  void reportUnreadable(const std::string& relativePath, int error) const;
  void reportUnreadableFile(const std::string& relativePath, int error) const;

  std::filesystem::path root_;
  DiagnosticSink diagnostics_;
  FolderListingProcess* shares_;
  shares::ShareMounts mounts_;
  bool started_ = false;
  std::vector<Level> levels_;
  std::set<std::pair<dev_t, ino_t>> entered_;
  std::map<dev_t, int> stallsInARow_;
  std::deque<files::AssetFiles> pending_;
};

}  // namespace kel::folderlib
