// Positioned reads of a file's bytes, so a date reader can follow offsets (a box after a large
// media payload, a directory at the end) with a few reads instead of reading the whole file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "system/unique_fd.h"

namespace kel::folderlib::parsers {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The number of bytes there are to read.
  virtual std::uint64_t size() const = 0;
  // Fills all of `into` with the bytes at `offset`. False, with `into` unspecified, when they are
  // not all there (past the end, a read error).
  virtual bool readAt(std::uint64_t offset, std::span<std::byte> into) = 0;
};

// Bytes already in memory (tests, fuzzing).
class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool readAt(std::uint64_t offset, std::span<std::byte> into) override;

 private:
  std::span<const std::byte> bytes_;
};

// A file opened once and read with pread. Small reads are served from a window of
// kWindowBytes loaded at the first byte asked for, so walking the headers of neighbouring boxes
// costs one system call per window rather than one per header. Never allocates.
class FileBytes final : public ByteSource {
 public:
  static constexpr std::size_t kWindowBytes = 16 * 1024;

  // Opens `file` for reading. `size`, when the caller has it from stat, spares an fstat; a file
  // that has grown since is read only up to that size. !isOpen() when it cannot be opened.
  explicit FileBytes(const std::string& file, std::optional<std::uint64_t> size = std::nullopt);
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  bool isOpen() const { return static_cast<bool>(fd_); }
  std::uint64_t size() const override { return size_; }
  bool readAt(std::uint64_t offset, std::span<std::byte> into) override;
  // The reads made so far (each one pread, short reads aside).
  int readCalls() const { return readCalls_; }

 private:
  bool readFully(std::uint64_t offset, std::span<std::byte> into);

  system::UniqueFd fd_;
  std::uint64_t size_ = 0;
  int readCalls_ = 0;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
  std::array<std::byte, kWindowBytes> window_;
};

// Reads fixed-width integers one after another from a byte source, within [position, end).
// The first read that fails (past `end` or the source's end) marks the cursor failed; later
// reads return 0, so a parser checks ok() once after a group of reads.
class ByteCursor {
 public:
  ByteCursor(ByteSource& source, std::uint64_t position, std::uint64_t end);

  // An unsigned big-endian (be) or little-endian (le) integer of 1 to 8 bytes.
  std::uint64_t be(int bytes);
  std::uint64_t le(int bytes);
  // Copies the next into.size() bytes.
  bool bytes(std::span<std::byte> into);
  void skip(std::uint64_t count);
  void seek(std::uint64_t position);

  bool ok() const { return ok_; }
  std::uint64_t position() const { return position_; }
  std::uint64_t end() const { return end_; }
  std::uint64_t remaining() const { return position_ < end_ ? end_ - position_ : 0; }
  ByteSource& source() { return source_; }

 private:
  bool take(std::span<std::byte> into);

  ByteSource& source_;
  std::uint64_t position_;
  std::uint64_t end_;
  bool ok_ = true;
};

}  // namespace kel::folderlib::parsers
