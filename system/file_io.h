// Reading and writing descriptors, with every call a signal interrupts (EINTR) made again.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kel::system {

// One read: the bytes read, 0 at the end of the file, -1 with errno set on failure.
ssize_t readSome(int fd, void* buffer, std::size_t size);

// Reads until `size` bytes or the end of the file: the bytes read (fewer than `size` only at the
// end), -1 with errno set on failure.
ssize_t readFull(int fd, void* buffer, std::size_t size);

// readFull at `offset`, leaving the file position alone.
ssize_t preadFull(int fd, void* buffer, std::size_t size, off_t offset);

// Writes all `size` bytes, finishing writes the kernel cut short: true, or false with errno set.
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace kel::system
