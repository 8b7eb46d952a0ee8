// Capture dates that only a movie container holds, end to end: the date chunks of AVI files and
// the movie header of HEIF and AVIF image sequences.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include "folderlib/dates/parsers/format_test_bytes.h"
#include "tests/e2e/sample_library.h"

namespace kel::testing {
namespace {

using folderlib::testing::aviFile;
using folderlib::testing::be;
using folderlib::testing::box;
using folderlib::testing::mvhd;
using folderlib::testing::riffChunk;
using folderlib::testing::riffList;

const long long kFileTime = 1330837567890;  // 2012-03-04T05:06:07.890Z
const char* const kFileTimeText = "2012-03-04T05:06:07.890Z";
constexpr std::uint64_t k1904To1970 = 2082844800;

// An AVI as compact cameras write it: its header list with `headerExtra` at its end, then
// `afterHeader` (an INFO list), then the movie data.
std::string cameraAvi(const std::string& headerExtra, const std::string& afterHeader = "") {
  const std::string header = riffList(
      "hdrl", riffChunk("avih", std::string(56, '\1')) +
                  riffList("strl", riffChunk("strh", std::string(56, '\2'))) + headerExtra);
  return aviFile(header + afterHeader +
                 riffList("movi", riffChunk("00dc", std::string(2000, '\x7f'))) +
                 riffChunk("idx1", std::string(16, '\0')));
}

// An image sequence of `brands` (major brand, then compatible ones) whose only date is its
// movie header.
std::string imageSequence(const std::string& brands, std::uint64_t created) {
  return box("ftyp", brands.substr(0, 4) + be(0, 4) + brands.substr(4)) +
         box("moov", mvhd(0, created)) + box("mdat", std::string(500, '\x55'));
}

TEST(ContainerDatesE2e, AviDateChunksAndImageSequenceMovieHeaders) {
  SampleLibrary library;
  const auto add = [&](const std::string& name, const std::string& bytes) {
    setModificationTime(writeFile(library.root() / "movies" / name, bytes), kFileTime);
  };
  add("DSCN0001.AVI", cameraAvi(riffChunk("IDIT", "2016:05:21 10:11:12")));
  add("CIMG0002.AVI",
      cameraAvi(riffChunk("IDIT", std::string("Sat May 21 10:11:12 2016\n\0", 26))));
  add("MVI_0003.avi", cameraAvi("", riffList("INFO", riffChunk("ICRD", "2016-05-22 08:09:10"))));
  add("unset.avi", cameraAvi(riffChunk("IDIT", "Thu Jan  1 00:00:00 1970\n")));
  add("sequence.avif", imageSequence("avisavifmsf1", 1695400502 + k1904To1970));
  add("burst.heic", imageSequence("hevcmsf1", 1600000000 + k1904To1970));
  add("unset.heic", imageSequence("hevcmsf1", 0));
  setModificationTime(library.addSample("RIFF.avi", "movies/RIFF.avi"), kFileTime);

  // The AVI dates are wall times without zone: in UTC as they are written.
  std::map<std::string, std::string> expected = {
      {"movies/DSCN0001/0", "2016-05-21T10:11:12.000Z"},
      {"movies/CIMG0002/0", "2016-05-21T10:11:12.000Z"},
      {"movies/MVI_0003/0", "2016-05-22T08:09:10.000Z"},
      {"movies/unset/0", kFileTimeText},
      {"movies/sequence/0", "2023-09-22T16:35:02.000Z"},
      {"movies/burst/0", "2020-09-13T12:26:40.000Z"},
      {"movies/unset/1", kFileTimeText},
      {"movies/RIFF/0", "2003-03-10T15:04:43.000Z"},
  };
  EXPECT_EQ(library.createdById("movies/"), expected);
  EXPECT_EQ(library.createdById("movies/"), expected) << "from the index";
  // In Tokyo the wall times are nine hours ahead of UTC; the movie headers' times are UTC.
  expected["movies/DSCN0001/0"] = "2016-05-21T01:11:12.000Z";
  expected["movies/CIMG0002/0"] = "2016-05-21T01:11:12.000Z";
  expected["movies/MVI_0003/0"] = "2016-05-21T23:09:10.000Z";
  expected["movies/RIFF/0"] = "2003-03-10T06:04:43.000Z";
  EXPECT_EQ(library.createdById("movies/", "Asia/Tokyo"), expected);
}

// Files an earlier version read as holding no date have one now: the index that version left,
// where they are recorded so, is not trusted.
TEST(ContainerDatesE2e, AnIndexOfTheVersionBeforeTheseReadersIsReadAgain) {
  SampleLibrary library;
  const auto avi = writeFile(library.root() / "movies/DSCN0001.AVI",
                             cameraAvi(riffChunk("IDIT", "2016:05:21 10:11:12")));
  setModificationTime(avi, kFileTime);
  const std::map<std::string, std::string> expected = {
      {"movies/DSCN0001/0", "2016-05-21T10:11:12.000Z"}};
  EXPECT_EQ(library.createdById("movies/"), expected);

  // What that version left: the same tables, the files recorded without a date.
  const auto cache = library.home() / ".cache/kel-photos";
  std::filesystem::path index;
  for (const auto& name : sortedEntryNames(cache)) {
    if (name.ends_with(".sqlite")) index = cache / name;
  }
  ASSERT_FALSE(index.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE files SET capture_us = NULL; PRAGMA user_version = 2;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(library.createdById("movies/"), expected);
}

}  // namespace
}  // namespace kel::testing
