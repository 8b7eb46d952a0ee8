#include "folderlib/directory_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <numeric>

#include "system/birth_stat.h"
#include "system/directory_stream.h"

namespace kel::folderlib {

namespace {

constexpr int kEntriesPerProgress = 64;

// Sorts positions, then moves each entry once: sorting the entries themselves moves each of a
// folder of thousands a dozen times.
void sortByName(std::vector<FileEntry>& files) {
  std::vector<std::uint32_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return files[a].name < files[b].name; });
  std::vector<FileEntry> sorted;
  sorted.reserve(files.size());
  for (const auto position : order) sorted.push_back(std::move(files[position]));
  files = std::move(sorted);
}

}  // namespace

int listDirectory(int dirFd, DirectoryListing& listing, const NameFilter& filter) {
  return listDirectory(dirFd, listing, ListingOptions{filter, {}, {}, {}});
}

int listDirectory(int dirFd, DirectoryListing& listing, const ListingOptions& options) {
  const NameFilter& filter = options.filter;
  listing = {};
  // The stream takes over the descriptor it is given; the caller keeps its own.
  system::UniqueFd copy(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return errno;
  system::DirectoryStream dir(std::move(copy));
  if (!dir) return errno;
  ::rewinddir(dir.get());

  int error = 0;
  int sinceProgress = 0;
  while (true) {
    if (options.progress && ++sinceProgress == kEntriesPerProgress) {
      sinceProgress = 0;
      options.progress();
    }
    const dirent* entry = dir.next();
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || isExcludedName(name)) continue;
    if (filter && !filter(name)) continue;

    const FileKind kind = fileKindOf(name);
    // Entries known to be plain files of no interest, or directories, need no stat call here.
    if (entry->d_type == DT_REG && kind == FileKind::other) continue;
    if (entry->d_type == DT_DIR) {
      listing.subdirectories.emplace_back(name);
      continue;
    }
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
      continue;  // FIFOs, sockets and devices, whatever their names
    }
    // A regular file's status is on this folder's file system unless something is mounted on it.
    const bool mayLeave =
        options.statEntry &&
        (entry->d_type != DT_REG || !options.mayBeMountPoint || options.mayBeMountPoint(name));
    struct stat info {};
    std::int64_t bornNs = 0;
    const int failed = mayLeave ? options.statEntry(dirFd, entry->d_name, info, bornNs)
                                : system::statWithBirth(dirFd, entry->d_name, 0, info, bornNs);
    if (failed != 0) continue;  // vanished or dangling
    if (S_ISDIR(info.st_mode)) {
      listing.subdirectories.emplace_back(name);
    } else if (S_ISREG(info.st_mode) && kind != FileKind::other) {
      listing.files.push_back(FileEntry{std::string(name), kind, fileStatusOf(info, bornNs)});
    }
  }
  dir.reset();
  if (error != 0) {
    listing = {};
    return error;
  }

  sortByName(listing.files);
  std::sort(listing.subdirectories.begin(), listing.subdirectories.end());
  return 0;
}

}  // namespace kel::folderlib
