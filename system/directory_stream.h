// A directory stream (DIR*) that closes itself.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <utility>

#include "system/unique_fd.h"

namespace kel::system {

class DirectoryStream {
 public:
  DirectoryStream() = default;
  // Reads the directory open at fd, which the stream takes over (and closes at once when it
  // cannot be read as one). Empty with errno set on failure.
  explicit DirectoryStream(UniqueFd fd) {
    if (!fd) return;
    dir_ = ::fdopendir(fd.get());
    if (dir_ != nullptr) {
      fd.release();
    } else {
      const int error = errno;
      fd.reset();
      errno = error;
    }
  }
  ~DirectoryStream() { reset(); }
  DirectoryStream(DirectoryStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirectoryStream& operator=(DirectoryStream&& other) noexcept {
    if (this != &other) {
      reset();
      dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  DIR* get() const { return dir_; }
  explicit operator bool() const { return dir_ != nullptr; }

  // The next entry, "." and ".." included; null at the end (errno 0) or on failure (errno set).
  const dirent* next() {
    errno = 0;
    return ::readdir(dir_);
  }

  void reset() {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = nullptr;
  }

 private:
  DIR* dir_ = nullptr;
};

}  // namespace kel::system
