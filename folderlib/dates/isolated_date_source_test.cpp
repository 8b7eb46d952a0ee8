/*
 * Runs the source against sample files, first with the reader program named by KEL_READER_PROGRAM,
 * then with programs that cannot serve. Neither test passes onShare, so the number of readers is
 * not widened.
 */
#include "folderlib/dates/isolated_date_source.h"

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace kel::folderlib::dates {
namespace {

using kel::testing::samplesDir;

std::vector<FileToDate> samples(
    const std::vector<std::pair<std::string, parsers::MediaKind>>& names) {
  std::vector<FileToDate> files;
  for (const auto& [name, kind] : names) {
    files.push_back(FileToDate{(samplesDir() / name).string(), name, kind, {}});
  }
  return files;
}

TEST(IsolatedDateSource, ReaderProcessesAnswerEveryFileInOrder) {
  IsolatedDateSource source(KEL_READER_PROGRAM);
  const auto files = samples({{"quicktime-jpeg.mov", parsers::MediaKind::video},
                              {"no-exif.jpg", parsers::MediaKind::photo},
                              {"Canon1DmkIII.jpg", parsers::MediaKind::photo}});
  const auto answers = source.read(files);
  // Stops the test here on a wrong size, since the checks below index the answers.
  ASSERT_EQ(answers.size(), 3u);
  // Known means settled, not dated: the second file passes here and is then expected to have no
  // date.
  for (const auto& answer : answers) EXPECT_TRUE(answer.isKnown());
  EXPECT_EQ(answers[0].dateIfAny(),
            parsers::CaptureTime::instant(
                photos::Instant(std::chrono::seconds(1056907037))));  // 2003-06-29T17:17:17Z
  EXPECT_TRUE(answers[1].isNone());
  ASSERT_TRUE(answers[2].hasDate());
  // The first answer is an instant, while this one is a wall time whose zone must stay unset and
  // not be filled in.
  EXPECT_FALSE(answers[2].date().zoned()) << "the camera wrote no zone";
}

// Without its reader program no reader starts: no file gets a date, and none is settled, so the
// next run reads them again.
TEST(IsolatedDateSource, WithoutTheReaderProgramNothingIsSettled) {
  // Among these, one path does not exist, and /dev/null exists but cannot be executed.
  for (const char* program : {"", "/nonexistent/kel-photos-reader", "/dev/null"}) {
    IsolatedDateSource source(program);
    const auto answers = source.read(samples({{"Canon1DmkIII.jpg", parsers::MediaKind::photo}}));
    ASSERT_EQ(answers.size(), 1u) << program;
    EXPECT_EQ(answers[0].whyUnknown(), parsers::UnknownDate::noReader) << program;
  }
}

}  // namespace
}  // namespace kel::folderlib::dates
