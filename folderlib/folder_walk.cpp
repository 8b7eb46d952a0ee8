/*
 * Walks a folder tree with a stack instead of recursion: next() hands out queued assets and, once
 * the queue is empty, takes one more subdirectory from the deepest level. A folder is read either
 * through a descriptor opened in this process (enter) or by the listing process (enterListed), and
 * both ways end in addLevel, which queues its assets and pushes its level. With a listing process,
 * a folder reached without crossing a mount point is read here, and enterOnShare decides about the
 * others. Both ways share one set of device and inode pairs, so links cannot make the walk loop.
 */
#include "folderlib/folder_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "system/birth_stat.h"
#include "system/system_error_text.h"
#include "text/json_text.h"

namespace kel::folderlib {

namespace {

// O_DIRECTORY turns an entry that is no longer a folder into ENOTDIR, which enterSubdirectory
// passes over. Links are followed, as O_NOFOLLOW is absent.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens `name` in dirFd only when reaching it crosses no mount point, so that nothing of another
// file system (which may be a share that stopped answering) is called. EXDEV when it would cross
// one, or when the kernel cannot tell (no openat2).
int openOnSameMount(int dirFd, const char* name, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // This holds for links met on the way too, and for bind mounts of the same file system.
  how.resolve = RESOLVE_NO_XDEV;
  const long fd = ::syscall(SYS_openat2, dirFd, name, &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) errno = EXDEV;  // EPERM: seccomp filters
  return static_cast<int>(fd);
}

}  // namespace

// `shares` is not owned and must outlive the walk; null means that everything is read here.
// Nothing is opened before the first next().
FolderWalk::FolderWalk(std::filesystem::path root, DiagnosticSink diagnostics,
                       FolderListingProcess* shares, shares::ShareMounts mounts)
    : root_(std::move(root)),
      diagnostics_(std::move(diagnostics)),
      shares_(shares),
      mounts_(std::move(mounts)) {}

std::optional<files::AssetFiles> FolderWalk::next() {
  if (!started_) {
    started_ = true;
    start();
  }
  while (true) {
    // A folder is entered only when this queue is empty, so its own assets all go out before any
    // of its subfolders is opened.
    if (!pending_.empty()) {
      files::AssetFiles asset = std::move(pending_.front());
      pending_.pop_front();
      return asset;
    }
    if (levels_.empty()) return std::nullopt;

    Level& level = levels_.back();
    if (level.nextSubdirectory == level.subdirectories.size()) {
      levels_.pop_back();
      continue;
    }
    // The index moves on first, so a folder that fails is not tried again. `level` and `name`
    // point into levels_, which addLevel may reallocate: neither may be used once the subfolder
    // has been entered.
    const std::string& name = level.subdirectories[level.nextSubdirectory++];
    std::string relativePath = level.relativePath.empty() ? name : level.relativePath + "/" + name;
    enterSubdirectory(level, name, std::move(relativePath));
  }
}

void FolderWalk::start() {
  auto openRoot = [this] { return system::UniqueFd(::open(root_.c_str(), kDirectoryFlags)); };
  if (shares_) {
    enterOnShare("", std::nullopt, openRoot);
    return;
  }
  system::UniqueFd fd = openRoot();
  if (fd) {
    enter(std::move(fd), "");
  } else {
    reportUnreadable("", errno);
  }
}

void FolderWalk::enterSubdirectory(Level& parent, const std::string& name,
                                   std::string relativePath) {
  // No descriptor means the listing process read the parent, so it reads the subfolders too. Their
  // stalls count against the parent's device, as their own is not known before a reply.
  if (!parent.fd) {
    enterOnShare(relativePath, parent.device, {});
    return;
  }
  const int parentFd = parent.fd.get();
  system::UniqueFd fd(shares_ ? openOnSameMount(parentFd, name.c_str(), kDirectoryFlags)
                              : ::openat(parentFd, name.c_str(), kDirectoryFlags));
  if (!fd && shares_ && errno == EXDEV) {
    // This plain openat may cross the mount, so enterOnShare calls it only after the listing
    // process has found the folder local.
    enterOnShare(relativePath, std::nullopt, [&] {
      return system::UniqueFd(::openat(parentFd, name.c_str(), kDirectoryFlags));
    });
    return;
  }
  if (!fd) {
    // A folder that vanished or stopped being one since it was listed is simply gone.
    if (errno != ENOENT && errno != ENOTDIR) reportUnreadable(relativePath, errno);
    return;
  }
  enter(std::move(fd), std::move(relativePath));
}

void FolderWalk::enterOnShare(const std::string& relativePath, std::optional<dev_t> device,
                              const std::function<system::UniqueFd()>& openLocal) {
  // Three timeouts in a row take the count from 0 to 3, and the fourth folder is given up here
  // unasked. Nothing lowers the count after that, so the device stays given up for the rest of the
  // walk.
  if (device && stallsInARow_[*device] >= kStallsPerShare) {
    reportUnreadable(relativePath, ETIMEDOUT);
    return;
  }
  auto ask = [&](bool listing) {
    auto reply =
        listing ? shares_->list(pathOf(relativePath)) : shares_->status(pathOf(relativePath));
    // Any reply other than a timeout, even another error, starts the count again at 0.
    if (device) stallsInARow_[*device] = reply.error == ETIMEDOUT ? stallsInARow_[*device] + 1 : 0;
    // A subfolder may vanish after it was listed, but a missing root must be reported, or the walk
    // would look like one of an empty library.
    if (reply.error != 0 &&
        (relativePath.empty() || (reply.error != ENOENT && reply.error != ENOTDIR))) {
      reportUnreadable(relativePath, reply.error);
    }
    return reply;
  };
  // A folder that may be local (the root, one reached across a mount point: another disk, a
  // bind mount) is only looked at there; when it is local, it is read here, as fast as any
  // other, and a link in it that leads onto a share stalls only itself.
  if (openLocal) {
    const auto where = ask(false);
    if (where.error != 0) return;
    if (where.local) {
      if (system::UniqueFd fd = openLocal()) {
        struct stat info {};
        // The path may lead elsewhere by the time it is opened. Unless device and inode match the
        // status reply, the folder is left to the listing process below.
        if (::fstat(fd.get(), &info) == 0 && info.st_dev == where.info.st_dev &&
            info.st_ino == where.info.st_ino) {
          enter(std::move(fd), relativePath);
          return;
        }
      }
    }
  }
  auto reply = ask(true);
  if (reply.error == 0) enterListed(std::move(reply), relativePath);
}

std::string FolderWalk::pathOf(const std::string& relativePath) const {
  return relativePath.empty() ? root_.native() : root_.native() + "/" + relativePath;
}

void FolderWalk::enter(system::UniqueFd fd, std::string relativePath) {
  struct stat info {};
  std::int64_t bornNs = 0;
  // The empty name with AT_EMPTY_PATH asks about the descriptor itself, so the identity is that of
  // the folder actually opened.
  if (const int error = system::statWithBirth(fd.get(), "", AT_EMPTY_PATH, info, bornNs);
      error != 0) {
    reportUnreadable(relativePath, error);
    return;
  }
  // Recorded before listing, so a folder that fails to list is not reported again through another
  // link.
  if (!entered_.emplace(info.st_dev, info.st_ino).second) return;
  DirectoryListing listing;
  ListingOptions options;
  if (shares_) {
    // The callback refers to relativePath, which therefore may be moved from only after
    // listDirectory has returned.
    options.statEntry = [&](int dirFd, const char* name, struct stat& entry, std::int64_t& bornNs) {
      return statLinked(dirFd, relativePath, name, entry, bornNs);
    };
    options.mayBeMountPoint = [this](std::string_view name) {
      return mounts_.mayBeMountedOn(name);
    };
  }
  if (const int error = listDirectory(fd.get(), listing, options); error != 0) {
    reportUnreadable(relativePath, error);
    return;
  }
  addLevel(Level{std::move(fd), std::move(relativePath), info.st_dev, {}, 0, {}}, info, bornNs,
           listing);
}

void FolderWalk::enterListed(FolderListingReply reply, std::string relativePath) {
  if (!entered_.emplace(reply.info.st_dev, reply.info.st_ino).second) return;
  addLevel(Level{system::UniqueFd(), std::move(relativePath), reply.info.st_dev, {}, 0, {}},
           reply.info, reply.bornNs, reply.listing);
}

void FolderWalk::addLevel(Level level, const struct stat& info, std::int64_t bornNs,
                          DirectoryListing& listing) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  // Assets and child levels share this record, so it outlives the level that is popped.
  level.folder = std::make_shared<const files::FolderOnPath>(files::FolderOnPath{
      .relativePath = level.relativePath,
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .bornNs = bornNs,
      .changedNs =
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * kNanosPerSecond + info.st_ctim.tv_nsec,
      // A level is entered from the one above it, the last on the stack.
      .parent = levels_.empty() ? nullptr : levels_.back().folder,
  });
  for (const auto& entry : listing.unreadable) {
    const std::string path =
        level.relativePath.empty() ? entry.name : level.relativePath + "/" + entry.name;
    if (entry.folder) {
      reportUnreadable(path, entry.error);
    } else {
      reportUnreadableFile(path, entry.error);
    }
  }
  for (auto& asset : files::groupAssets(std::move(listing.files), level.relativePath)) {
    asset.folder = level.folder;
    pending_.push_back(std::move(asset));
  }
  level.subdirectories = std::move(listing.subdirectories);
  // Pushed last, because levels_.back() has to be the parent while the record above is built.
  levels_.push_back(std::move(level));
}

int FolderWalk::statLinked(int dirFd, const std::string& relativePath, const char* name,
                           struct stat& info, std::int64_t& bornNs) {
  bornNs = 0;
  // O_PATH needs no read permission on the file, so the status of an unreadable file is still
  // found.
  const int fd = openOnSameMount(dirFd, name, O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    const int error = system::statWithBirth(fd, "", AT_EMPTY_PATH, info, bornNs);
    ::close(fd);
    return error;
  }
  if (errno != EXDEV) return errno;
  const std::string inFolder = relativePath.empty() ? name : relativePath + "/" + name;
  auto reply = shares_->status(pathOf(inFolder));
  if (reply.error != 0) return reply.error;
  info = reply.info;
  bornNs = reply.bornNs;
  return 0;
}

// Names are shown as the records show them: one line whatever bytes a name holds.
void FolderWalk::reportUnreadable(const std::string& relativePath, int error) const {
  if (!diagnostics_) return;
  // The root's relative path is empty and is shown as ".".
  const std::string shown = relativePath.empty() ? "." : text::nameAsInRecords(relativePath);
  diagnostics_("Cannot read folder " + shown + ": " + system::systemErrorText(error));
}

void FolderWalk::reportUnreadableFile(const std::string& relativePath, int error) const {
  if (!diagnostics_) return;
  diagnostics_("Cannot read file " + text::nameAsInRecords(relativePath) + ": " +
               system::systemErrorText(error));
}

}  // namespace kel::folderlib
