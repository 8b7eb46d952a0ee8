/*
 * Checks that the reader is chosen from the name alone, without opening a file.
 */
#include "folderlib/dates/parsers/format_readers.h"

#include <gtest/gtest.h>

namespace kel::folderlib::parsers {
namespace {

TEST(DateFormatOf, ChoosesTheReaderByExtensionInAnyCase) {
  struct Case {
    const char* name;
    std::optional<DateFormat> expected;
  };
  // The names without a reader pin the edges: a leading dot starts no extension, a dot in a
  // directory name does not count, and a longer extension such as heicx does not match by its
  // first letters.
  const Case cases[] = {
      {"IMG_0001.HEIC", DateFormat::heif},
      {"a/b.c/photo.avif", DateFormat::heif},
      {"IMG_0001.MOV", DateFormat::quickTime},
      {"clip.mp4", DateFormat::quickTime},
      {"raw.CR3", DateFormat::cr3},
      {"00001.MTS", DateFormat::avchd},
      {"00001.m2ts", DateFormat::avchd},
      {"sigma.X3F", DateFormat::x3f},
      {"anim.gif", DateFormat::gif},
      {"film.webm", DateFormat::matroska},
      {"old.WMV", DateFormat::asf},
      {"MOV_0001.AVI", DateFormat::avi},
      {"photo.jpg", std::nullopt},
      {"photo.", std::nullopt},
      {".mov", std::nullopt},
      {"dir.mov/file", std::nullopt},
      {"photo.heicx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dateFormatOf(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace kel::folderlib::parsers
