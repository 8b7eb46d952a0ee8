/*
 * Turns a local identifier into the files of one asset by opening its folders one below the other
 * and listing only the entries that could belong to it. Where a mounted share might be touched,
 * the same lookup runs in a worker process, and the caller waits no longer than its limit. Request
 * and answer travel as packed bytes without field names, so both sides must write and read the
 * fields in the same order.
 */
#include "folderlib/asset_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "folderlib/dates/sidecars/takeout_sidecar.h"
#include "folderlib/directory_listing.h"
#include "folderlib/local_identifier.h"
#include "folderlib/shares/mounted_shares.h"
#include "system/unique_fd.h"

namespace kel::folderlib {

namespace {

// Without O_NOFOLLOW, links to folders are followed, so findAssetFiles has to detect loops itself.
// O_DIRECTORY makes opening anything but a folder fail.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The files as the lookup child sends them: strings and counts with their lengths first.
class Packer {
 public:
  // Copies the value's bytes as they lie in memory, so it suits only plain types without pointers,
  // and both ends must share one memory layout.
  template <typename T>
  void put(const T& value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put(const std::string& text) {
    // Cast to 32 bits because the reader expects exactly that width; a size_t would shift
    // everything after it. IMG_1 takes 4 + 5 bytes.
    put(static_cast<std::uint32_t>(text.size()));
    bytes_ += text;
  }
  void put(const std::vector<files::FileEntry>& files) {
    put(static_cast<std::uint32_t>(files.size()));
    for (const auto& file : files) {
      put(file.name);
      put(file.kind);
      put(file.info);
    }
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads values back in the order Packer wrote them. A get that returns false may have consumed
// part of the input, so the caller has to give up then. Only a view is held: the buffer must
// outlive the object.
class Unpacker {
 public:
  explicit Unpacker(std::string_view bytes) : bytes_(bytes) {}
  template <typename T>
  bool get(T& value) {
    if (bytes_.size() < sizeof value) return false;
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return true;
  }
  bool get(std::string& text) {
    std::uint32_t size = 0;
    // The length is checked first because substr would quietly cut the text short at the end of
    // the bytes.
    if (!get(size) || bytes_.size() < size) return false;
    text.assign(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return true;
  }
  bool get(std::vector<files::FileEntry>& files) {
    std::uint32_t count = 0;
    if (!get(count)) return false;
    files.clear();
    // The list grows entry by entry, so a count that is too large fails at the first missing entry
    // instead of reserving memory for it.
    for (std::uint32_t i = 0; i < count; ++i) {
      files::FileEntry file;
      if (!get(file.name) || !get(file.kind) || !get(file.info)) return false;
      files.push_back(std::move(file));
    }
    return true;
  }
  bool done() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

}  // namespace

// Goes from one folder's descriptor to the next with openat. A step that fails, such as a folder
// that cannot be opened, gives nullopt just as a missing asset does.
std::optional<files::AssetFiles> findAssetFiles(const std::filesystem::path& root,
                                                std::string_view identifier) {
  const auto path = parseLocalIdentifier(identifier);
  if (!path) return std::nullopt;

  system::UniqueFd fd(::open(root.c_str(), kDirectoryFlags));
  if (!fd) return std::nullopt;
  std::vector<std::pair<dev_t, ino_t>> onPath;
  std::string directory;
  for (std::size_t i = 0;; ++i) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::nullopt;
    // A link back to a folder already on the path has the same device and inode as that folder.
    // Following it would give one file endlessly many identifiers.
    for (const auto& [device, inode] : onPath) {
      if (device == info.st_dev && inode == info.st_ino) return std::nullopt;
    }
    onPath.emplace_back(info.st_dev, info.st_ino);
    // Leaves only after the check above, so the last folder is compared too: two directories in
    // the identifier make three rounds.
    if (i == path->directories.size()) break;

    const std::string& name = path->directories[i];
    system::UniqueFd child(::openat(fd.get(), name.c_str(), kDirectoryFlags));
    if (!child) return std::nullopt;
    fd = std::move(child);
    directory += directory.empty() ? name : "/" + name;
  }

  // The dot keeps IMG_10.jpg out when IMG_1 is wanted. IMG_1.5.jpg still passes, and the exact
  // comparison of stems below drops it.
  const std::string prefix = path->stem + ".";
  DirectoryListing listing;
  if (listDirectory(fd.get(), listing, [&](std::string_view name) {
        if (name.starts_with(prefix)) return true;
        // A Takeout duplicate's sidecar: IMG_1.jpg(1).json for IMG_1(1).jpg.
        const auto media = sidecars::takeoutMediaName(name);
        return media && media->starts_with(prefix);
      }) != 0) {
    return std::nullopt;
  }
  for (auto& asset : files::groupAssets(std::move(listing.files), directory)) {
    if (asset.stem == path->stem) return std::move(asset);
  }
  return std::nullopt;
}

namespace {

constexpr char kFindAssetCall = 'F';

// Whether the lookup of the identifier's asset reaches local file systems only: its folder is
// reached so, and no share is mounted on an entry of the folder that the lookup looks at.
bool lookupIsLocal(const std::filesystem::path& root, std::string_view identifier,
                   const shares::ShareMounts& mounts) {
  if (!mounts.any()) return true;
  const auto path = parseLocalIdentifier(identifier);
  if (!path) return true;  // nothing is looked up
  std::filesystem::path folder = root;
  for (const auto& name : path->directories) folder /= name;
  return !mounts.mayBeMountedOnNameStartingWith(path->stem) &&
         shares::reachesOnlyLocalFileSystems(folder.native(), mounts);
}

// Runs in the worker, where findAssetFiles may block without limit; the time limit is kept by the
// caller's side of the call.
void answerFindAsset(int socket) {
  const auto request = shares::receiveCall(socket);
  if (!request) ::_exit(0);
  Unpacker unpacker(request->bytes);
  std::string root;
  std::string identifier;
  if (!unpacker.get(root) || !unpacker.get(identifier)) ::_exit(1);
  Packer packer;
  const auto files = findAssetFiles(root, identifier);
  packer.put(static_cast<unsigned char>(files ? 1 : 0));
  if (files) {
    packer.put(files->directory);
    packer.put(files->stem);
    packer.put(files->photos);
    packer.put(files->videos);
    packer.put(files->sidecars);
  }
  shares::sendResult(socket, packer.take());
}

}  // namespace

shares::ShareCalls assetLookupCalls() { return {{kFindAssetCall, answerFindAsset}}; }

AssetLookup findAssetFilesWithin(const std::filesystem::path& root, std::string_view identifier,
                                 std::chrono::milliseconds limit,
                                 shares::ShareWorkerOnDemand* workers,
                                 const shares::ShareMounts& mounts) {
  if (lookupIsLocal(root, identifier, mounts)) return {findAssetFiles(root, identifier), 0};
  auto* worker = workers != nullptr ? workers->get() : nullptr;
  if (worker == nullptr) return {std::nullopt, EAGAIN};
  Packer request;
  request.put(root.native());
  // The conversion matters: a string_view would match the template put, which would pack its
  // pointer and size instead of the text.
  request.put(std::string(identifier));
  const auto answer = worker->call(kFindAssetCall, request.take(), {}, limit);
  if (answer.error != 0) return {std::nullopt, answer.error};
  Unpacker unpacker(answer.bytes);
  unsigned char found = 0;
  if (!unpacker.get(found)) return {std::nullopt, EPROTO};
  // A "not found" answer is this single byte, so further bytes mean a malformed reply.
  if (found == 0) return {std::nullopt, unpacker.done() ? 0 : EPROTO};
  files::AssetFiles files;
  // Reads in the order answerFindAsset writes, and bytes left over count as an error as well.
  if (!unpacker.get(files.directory) || !unpacker.get(files.stem) || !unpacker.get(files.photos) ||
      !unpacker.get(files.videos) || !unpacker.get(files.sidecars) || !unpacker.done()) {
    return {std::nullopt, EPROTO};
  }
  return {std::move(files), 0};
}

}  // namespace kel::folderlib
