/*
 * Checks that positioned reads from a file and from memory return the right bytes and fail when a
 * range leaves the source. Before each file test a known byte pattern is written to a temporary
 * directory, and reads are compared with the same slice of the pattern held in memory. The cursor
 * test then walks a nine-byte buffer.
 */
#include "folderlib/dates/parsers/byte_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kel::folderlib::parsers {
namespace {

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // i * 7 alone repeats every 256 bytes; i / 251 grows by 1 or 2 over that distance, so a read
  // that is off by 256 bytes shows.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

std::string readString(ByteSource& source, std::uint64_t offset, std::size_t length, bool& ok) {
  std::string out(length, '\0');
  ok = source.readAt(offset, std::as_writable_bytes(std::span(out.data(), out.size())));
  return out;
}

class FileBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "data.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on file before a
    // test opens it.
    std::ofstream(path_, std::ios::binary) << content_;
  }
  kel::testing::TempDir dir_;
  std::filesystem::path path_;
  const std::string content_ = pattern(3 * FileBytes::kWindowBytes + 123);
};

TEST_F(FileBytesTest, ReadsWhatTheFileHoldsAtAnyOffset) {
  FileBytes file(path_.string());
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.size(), content_.size());
  const std::uint64_t window = FileBytes::kWindowBytes;
  struct Case {
    std::uint64_t offset;
    std::size_t length;
  };
  // Inside the first window, across its end, larger than a window, backwards, at the very end.
  for (const Case c : {Case{0, 16}, Case{100, 4000}, Case{window - 8, 16}, Case{5, 2 * window},
                       Case{50, 8}, Case{content_.size() - 10, 10}, Case{content_.size(), 0}}) {
    bool ok = false;
    EXPECT_EQ(readString(file, c.offset, c.length, ok), content_.substr(c.offset, c.length))
        << c.offset << "+" << c.length;
    EXPECT_TRUE(ok) << c.offset << "+" << c.length;
  }
}

TEST_F(FileBytesTest, RefusesReadsPastTheEndOrTheSizeGiven) {
  FileBytes file(path_.string());
  bool ok = true;
  readString(file, content_.size() - 4, 5, ok);
  EXPECT_FALSE(ok);
  // Even an empty read fails beyond the end, while one exactly at the end succeeds.
  readString(file, content_.size() + 1, 0, ok);
  EXPECT_FALSE(ok);
  // The size stat gave earlier limits the reads even when the file has grown since.
  FileBytes earlier(path_.string(), 100);
  EXPECT_EQ(earlier.size(), 100u);
  // Bytes 90 to 109 exist in the file but cross the given size of 100.
  readString(earlier, 90, 20, ok);
  EXPECT_FALSE(ok);
  // A file that has shrunk since ends the reads at its real end.
  FileBytes larger(path_.string(), content_.size() + 1000);
  readString(larger, content_.size() - 10, 20, ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(FileBytes((dir_.path() / "missing").string()).isOpen());
}

TEST_F(FileBytesTest, NeighbouringSmallReadsShareOneSystemCall) {
  FileBytes file(path_.string());
  bool ok = false;
  // The bound keeps each read whole inside the first window, so one fill can serve them all.
  for (std::uint64_t offset = 0; offset + 16 <= FileBytes::kWindowBytes; offset += 1000) {
    readString(file, offset, 16, ok);
    ASSERT_TRUE(ok);
  }
  EXPECT_EQ(file.readCalls(), 1);
}

TEST(ByteCursor, ReadsIntegersAndStaysFailedAfterTheFirstFailure) {
  const std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
  MemoryBytes source(std::as_bytes(std::span(bytes.data(), bytes.size())));
  // The cursor ends at 8, one byte before the source does, so the two limits can be told apart.
  ByteCursor cursor(source, 0, 8);
  EXPECT_EQ(cursor.be(2), 0x0102u);
  EXPECT_EQ(cursor.le(2), 0x0403u);
  cursor.skip(1);
  EXPECT_EQ(cursor.be(3), 0x060708u);
  EXPECT_TRUE(cursor.ok());
  EXPECT_EQ(cursor.be(1), 0u);  // past the cursor's end, though the source has the byte
  EXPECT_FALSE(cursor.ok());
  // Going back to a readable position does not clear the failure.
  cursor.seek(0);
  EXPECT_EQ(cursor.be(1), 0u);
  EXPECT_FALSE(cursor.ok());
}

}  // namespace
}  // namespace kel::folderlib::parsers
