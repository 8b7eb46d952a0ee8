/*
 * Wraps read, pread and write in loops that repeat a call ended by EINTR and, in the full
 * variants, carry on after a short transfer. readFull gets its retry from readSome; preadFull and
 * writeAll each do their own.
 */
#include "system/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace kel::system {

ssize_t readSome(int fd, void* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

ssize_t readFull(int fd, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = readSome(fd, bytes + filled, size - filled);
    // Bytes that arrived before the failure are in the buffer, but their number is not reported.
    if (got < 0) return -1;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(filled);
}

ssize_t preadFull(int fd, void* buffer, std::size_t size, off_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    // pread does not move the file position, so the offset is advanced by hand: after 3 bytes from
    // offset 10 the next call reads at 13.
    const ssize_t got =
        ::pread(fd, bytes + filled, size - filled, offset + static_cast<off_t>(filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(filled);
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace kel::system
