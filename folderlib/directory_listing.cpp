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
void sortByName(std::vector<files::FileEntry>& files) {
  std::vector<std::uint32_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return files[a].name < files[b].name; });
  std::vector<files::FileEntry> sorted;
  sorted.reserve(files.size());
  for (const auto position : order) sorted.push_back(std::move(files[position]));
  files = std::move(sorted);
}

}  // namespace

int listDirectory(int dirFd, DirectoryListing& listing, const NameFilter& filter) {
  return listDirectory(dirFd, listing, ListingOptions{filter, {}, {}, {}});
}

int readDirectoryEntries(int dirFd, DirectoryEntries& entries, const ListingOptions& options) {
  const NameFilter& filter = options.filter;
  entries = {};
  // The stream takes over the descriptor it is given; the caller keeps its own.
  system::UniqueFd copy(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return errno;
  system::DirectoryStream dir(std::move(copy));
  if (!dir) return errno;
  ::rewinddir(dir.get());

  int sinceProgress = 0;
  while (true) {
    if (options.progress && ++sinceProgress == kEntriesPerProgress) {
      sinceProgress = 0;
      options.progress();
    }
    const dirent* entry = dir.next();
    if (entry == nullptr) {
      if (const int error = errno; error != 0) {
        entries = {};
        return error;
      }
      return 0;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || files::isExcludedName(name)) continue;
    if (filter && !filter(name)) continue;

    const parsers::FileKind kind = files::fileKindOf(name);
    // Entries known to be plain files of no interest, or directories, need no stat call.
    if (entry->d_type == DT_REG && kind == parsers::FileKind::other) continue;
    if (entry->d_type == DT_DIR) {
      entries.subdirectories.emplace_back(name);
      continue;
    }
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
      continue;  // FIFOs, sockets and devices, whatever their names
    }
    // A regular file's status is on this folder's file system unless something is mounted on it.
    const bool mayLeave =
        options.statEntry &&
        (entry->d_type != DT_REG || !options.mayBeMountPoint || options.mayBeMountPoint(name));
    entries.pending.push_back(PendingEntry{std::string(name), kind, mayLeave});
  }
}

void addEntry(DirectoryListing& listing, const PendingEntry& entry, int error,
              const struct stat& info, std::int64_t bornNs) {
  if (error != 0) {
    // Gone, or a link that leads nowhere: nothing is missing. Anything else hides what may be a
    // photo or a folder of them.
    if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
      listing.unreadable.push_back(
          UnreadableEntry{entry.name, error, entry.kind == parsers::FileKind::other});
    }
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    listing.subdirectories.push_back(entry.name);
  } else if (S_ISREG(info.st_mode) && entry.kind != parsers::FileKind::other) {
    listing.files.push_back(
        files::FileEntry{entry.name, entry.kind, files::fileStatusOf(info, bornNs)});
  }
}

void finishListing(DirectoryListing& listing) {
  sortByName(listing.files);
  std::sort(listing.subdirectories.begin(), listing.subdirectories.end());
  std::sort(listing.unreadable.begin(), listing.unreadable.end(),
            [](const UnreadableEntry& a, const UnreadableEntry& b) { return a.name < b.name; });
}

int listDirectory(int dirFd, DirectoryListing& listing, const ListingOptions& options) {
  listing = {};
  DirectoryEntries entries;
  if (const int error = readDirectoryEntries(dirFd, entries, options); error != 0) return error;
  listing.subdirectories = std::move(entries.subdirectories);
  for (auto& entry : entries.pending) {
    struct stat info {};
    std::int64_t bornNs = 0;
    const int error = entry.mayLeave
                          ? options.statEntry(dirFd, entry.name.c_str(), info, bornNs)
                          : system::statWithBirth(dirFd, entry.name.c_str(), 0, info, bornNs);
    addEntry(listing, entry, error, info, bornNs);
  }
  finishListing(listing);
  return 0;
}

}  // namespace kel::folderlib
