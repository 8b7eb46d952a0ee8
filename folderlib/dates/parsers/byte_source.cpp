/*
 * Serves positioned reads from memory or from a file, and decodes integers on top of either.
 * FileBytes answers small reads from one window that it reloads on a miss, while larger ones go
 * straight to the file. ByteCursor keeps a position and a failure flag over any source; once a
 * read fails, later reads fail too, so callers can check once after a group.
 */
#include "folderlib/dates/parsers/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "system/file_io.h"

namespace kel::folderlib::parsers {

bool MemoryBytes::readAt(std::uint64_t offset, std::span<std::byte> into) {
  // Subtracting after the first check, instead of adding offset and size, keeps a huge offset from
  // wrapping around.
  if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
  if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
  return true;
}

FileBytes::FileBytes(const std::string& file, std::optional<std::uint64_t> size) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  fd_ = system::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd_) return;
  // A few small reads of the header: the kernel's read-ahead would fetch megabytes from a cold
  // disk for each of them.
  ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_RANDOM);
  if (size) {
    size_ = *size;
    return;
  }
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) {
    // Without a size nothing can be read, so isOpen() must report false.
    fd_.reset();
    return;
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
}

bool FileBytes::readFully(std::uint64_t offset, std::span<std::byte> into) {
  ++readCalls_;
  // Fewer bytes than asked: an error, or the file has shrunk.
  return system::preadFull(fd_.get(), into.data(), into.size(), static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(into.size());
}

bool FileBytes::readAt(std::uint64_t offset, std::span<std::byte> into) {
  if (!fd_ || offset > size_ || into.size() > size_ - offset) return false;
  if (into.empty()) return true;
  const auto inWindow = [&] {
    // An empty window never matches, because empty requests have already returned; its bytes are
    // therefore not used before the first load.
    return offset >= windowStart_ && offset - windowStart_ <= windowLength_ &&
           into.size() <= windowLength_ - (offset - windowStart_);
  };
  if (!inWindow()) {
    if (into.size() > window_.size()) return readFully(offset, into);
    windowStart_ = offset;
    // Near the end the window is shorter: at offset 18000 of a 20000-byte file it holds 2000
    // bytes.
    windowLength_ =
        static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size_ - offset));
    if (!readFully(offset, std::span(window_.data(), windowLength_))) {
      // A failed read may have overwritten part of the window, so none of it may be served again.
      windowLength_ = 0;
      return false;
    }
  }
  std::memcpy(into.data(), window_.data() + (offset - windowStart_), into.size());
  return true;
}

ByteCursor::ByteCursor(ByteSource& source, std::uint64_t position, std::uint64_t end)
    : source_(source), position_(position), end_(std::min(end, source.size())) {}

bool ByteCursor::take(std::span<std::byte> into) {
  // A failure leaves the position where it was.
  if (!ok_ || position_ > end_ || into.size() > end_ - position_ ||
      !source_.readAt(position_, into)) {
    ok_ = false;
    return false;
  }
  position_ += into.size();
  return true;
}

std::uint64_t ByteCursor::be(int bytes) {
  std::array<std::byte, 8> buffer{};
  if (bytes < 1 || bytes > 8 || !take(std::span(buffer.data(), static_cast<std::size_t>(bytes)))) {
    ok_ = false;
    return 0;
  }
  std::uint64_t value = 0;
  // The bytes 01 02 give 0x0102 here and 0x0201 in le().
  for (int i = 0; i < bytes; ++i) value = value << 8 | std::to_integer<std::uint64_t>(buffer[i]);
  return value;
}

std::uint64_t ByteCursor::le(int bytes) {
  std::array<std::byte, 8> buffer{};
  if (bytes < 1 || bytes > 8 || !take(std::span(buffer.data(), static_cast<std::size_t>(bytes)))) {
    ok_ = false;
    return 0;
  }
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = value << 8 | std::to_integer<std::uint64_t>(buffer[i]);
  }
  return value;
}

bool ByteCursor::bytes(std::span<std::byte> into) { return take(into); }

void ByteCursor::skip(std::uint64_t count) {
  if (!ok_ || position_ > end_ || count > end_ - position_) {
    ok_ = false;
    return;
  }
  position_ += count;
}

void ByteCursor::seek(std::uint64_t position) {
  // The position moves even when the seek fails, and seeking back does not clear the failure.
  // Seeking to `end_` itself is allowed.
  if (position > end_) ok_ = false;
  position_ = position;
}

}  // namespace kel::folderlib::parsers
