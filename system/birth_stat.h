// File status with the file's birth time, where the file system records one.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace kel::system {

// fstatat(dirFd, path, &info, flags), with the birth time in nanoseconds since the epoch in
// bornNs: 0 when the file system records none, or the kernel cannot tell it. flags may hold
// AT_SYMLINK_NOFOLLOW and AT_EMPTY_PATH. Returns 0, or the errno value.
int statWithBirth(int dirFd, const char* path, int flags, struct stat& info, std::int64_t& bornNs);

}  // namespace kel::system
