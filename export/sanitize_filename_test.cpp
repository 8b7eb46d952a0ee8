/*
 * Checks sanitizeFilename() with a table of names and results, then with each white space
 * character in turn, and last with two different fallbacks. The table covers how the steps
 * combine, such as a NUL or space in front of a dot.
 */
#include "export/sanitize_filename.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::exporting {
namespace {

using namespace std::string_literals;

struct Case {
  // Held as std::string so that the rows written with the s suffix keep the bytes after a NUL.
  std::string name;
  std::string expected;  // "<fallback>" stands for the fallback
};

// Slashes are cut before white space is trimmed: "IMG.JPG/ /" loses its last slash, its last
// component is then " ", and that trims to nothing, so the fallback comes out and not IMG.JPG.
TEST(SanitizeFilename, Table) {
  const std::vector<Case> cases = {
      {"IMG_0001.HEIC", "IMG_0001.HEIC"},
      {"a/b/IMG.JPG", "IMG.JPG"},
      {"dir/", "dir"},
      {"dir/IMG.JPG//", "IMG.JPG"},
      {"/", "_"},
      {"///", "_"},
      {"  IMG.JPG \n", "IMG.JPG"},
      {"IMG 1.JPG", "IMG 1.JPG"},
      {"\tIMG\t1.JPG\r\v\f", "IMG\t1.JPG"},
      {"IM\0G.JPG\0"s, "IMG.JPG"},
      {" \0 IMG.JPG"s, "IMG.JPG"},
      {"\0\0"s, "<fallback>"},
      {"a/\0.jpg"s, "<fallback>"},
      {".hidden", "<fallback>"},
      {" .hidden", "<fallback>"},
      {"a/.hidden", "<fallback>"},
      {".", "<fallback>"},
      {"..", "<fallback>"},
      {"x/..", "<fallback>"},
      {"   ", "<fallback>"},
      {"dir/ ", "<fallback>"},
      {"IMG.JPG/ /", "<fallback>"},
      {"", "<fallback>"},
      {"\xE3\x80\x80IMG.JPG\xE2\x80\xA9", "IMG.JPG"},
      {"caf\xC3\xA9 \xE2\x80\x94 1.jpg", "caf\xC3\xA9 \xE2\x80\x94 1.jpg"},
      {"a\xC2\xA0"
       "b.jpg",
       "a\xC2\xA0"
       "b.jpg"},
      // Not White_Space: zero width space, Mongolian vowel separator, byte order mark.
      {"\xE2\x80\x8BIMG.JPG", "\xE2\x80\x8BIMG.JPG"},
      {"IMG.JPG\xE1\xA0\x8E", "IMG.JPG\xE1\xA0\x8E"},
      {"\xEF\xBB\xBFIMG.JPG", "\xEF\xBB\xBFIMG.JPG"},
      // A truncated sequence is not white space and stays.
      {"IMG.JPG\xE2\x80", "IMG.JPG\xE2\x80"},
  };
  for (const auto& c : cases) {
    // No row expects "video.mov" as a cleaned name, so a fallback can't be mistaken for one.
    const std::string expected = c.expected == "<fallback>" ? "video.mov" : c.expected;
    EXPECT_EQ(sanitizeFilename(c.name, "video.mov"), expected) << "name: " << c.name;
  }
}

TEST(SanitizeFilename, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  // The characters are spelled out again here, so an entry lost from the implementation's own
  // table fails a check.
  const std::vector<std::string> whiteSpace = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (const auto& space : whiteSpace) {
    // Two copies at the end need the trimming to repeat; a single pass would leave one behind.
    EXPECT_EQ(sanitizeFilename(space + "IMG.JPG" + space + space, "photo.jpg"), "IMG.JPG")
        << "white space: " << testing::PrintToString(space);
    EXPECT_EQ(sanitizeFilename("IMG" + space + "1.JPG", "photo.jpg"), "IMG" + space + "1.JPG");
    // The dot is tested after trimming, so white space before it doesn't hide it.
    EXPECT_EQ(sanitizeFilename(space + ".hidden", "photo.jpg"), "photo.jpg");
  }
}

// The empty name and the leading dot are the two ways to the fallback; a different one is passed
// for each.
TEST(SanitizeFilename, ReturnsTheFallbackGiven) {
  EXPECT_EQ(sanitizeFilename("", "photo.jpg"), "photo.jpg");
  EXPECT_EQ(sanitizeFilename("..", "video.mov"), "video.mov");
}

}  // namespace
}  // namespace kel::exporting
