/*
 * Reads the start of a regular file through one descriptor, so the type and size checked belong to
 * the very file that is read.
 */
#include "folderlib/dates/sidecars/sidecar_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "system/file_io.h"
#include "system/unique_fd.h"

namespace kel::folderlib::sidecars {

std::optional<std::string> readSidecarText(const std::string& path, std::size_t limit) {
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once, and the fstat check below
  // can refuse it.
  const system::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  text.resize(std::min(limit, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0))));
  // Fewer bytes than fstat gave when the file has shrunk since.
  const ssize_t filled = system::readFull(fd.get(), text.data(), text.size());
  if (filled < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(filled));
  return text;
}

}  // namespace kel::folderlib::sidecars
