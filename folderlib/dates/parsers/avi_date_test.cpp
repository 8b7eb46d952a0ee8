/*
 * Checks the AVI reader at two levels: the date text of a chunk on its own, then whole files put
 * together from RIFF chunks in memory. Results are compared as described text, so a missing date
 * (none) and a damaged or foreign file (undetermined) stay apart. The last test watches how far
 * into the file the reader goes, since movie data can be huge.
 */
#include "folderlib/dates/parsers/avi_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folderlib/dates/parsers/format_test_bytes.h"

namespace kel::folderlib::parsers {
namespace {

using namespace testing;

// The header list as cameras write it: the main header, one stream list, then `extra`.
std::string hdrl(std::string_view extra) {
  // The sizes matter to the test that cuts a file inside a header: it counts on `avih` coming
  // first with 56 bytes of data. `extra` comes last, so the walk has to get past the nested stream
  // list to reach it.
  return riffList("hdrl", riffChunk("avih", std::string(56, '\1')) +
                              riffList("strl", riffChunk("strh", std::string(56, '\2')) +
                                                   riffChunk("strf", std::string(40, '\3'))) +
                              std::string(extra));
}

std::string movi() { return riffList("movi", riffChunk("00dc", std::string(300, '\x7f'))); }

std::string idit(std::string_view text) { return riffChunk("IDIT", text); }

std::string info(std::string_view children) { return riffList("INFO", children); }

TEST(AviDateText, ReadsTheFormsCamerasWrite) {
  using namespace std::string_view_literals;
  // The sv literals keep embedded NULs, which a plain C string would lose. The C library form is
  // matched by words, in any letter case, so a day padded with a space passes. It does not check
  // ranges: May 32 is rewritten as 2016-05-32 and turned down only when that text is parsed.
  // Placeholders are times within a day of the epoch: 1970-01-01 alone becomes noon, 12 hours
  // after it, and is dropped, while midnight on January 3 is 48 hours after it and stays.
  const struct {
    std::string_view text;  // may hold NULs
    bool dayAlone;
    const char* expected;
  } cases[] = {
      {"Sat May 21 10:11:12 2016\n"sv, false, "found 2016-05-21 10:11:12.000"},
      {"Sun May  1 10:11:12 2016\n\0\0"sv, false, "found 2016-05-01 10:11:12.000"},
      {"MON MAR 10 15:04:43 2003"sv, false, "found 2003-03-10 15:04:43.000"},
      {"2016:05:21 10:11:12"sv, false, "found 2016-05-21 10:11:12.000"},
      {"2016/05/21 10:11:12"sv, false, "found 2016-05-21 10:11:12.000"},
      {"2016-05-21T10:11:12"sv, false, "found 2016-05-21 10:11:12.000"},
      {"2016-05-21 10:11:12+09:00"sv, false, "found 2016-05-21 10:11:12.000 +09:00"},
      // Bytes of an older, longer text after the NUL that ends this one.
      {"2016:05:21 10:11:12\0 23:59:59"sv, false, "found 2016-05-21 10:11:12.000"},
      {"2016-05-21"sv, true, "found 2016-05-21 12:00:00.000"},
      {"2016:05:21\0"sv, true, "found 2016-05-21 12:00:00.000"},
      {"2016-05-21"sv, false, "none"},
      // Clocks never set, and what is not a date.
      {"Thu Jan  1 00:00:00 1970\n"sv, false, "none"},
      {"1969:12:31 23:59:59"sv, false, "none"},
      {"1970-01-01"sv, true, "none"},
      {"1970:01:03 00:00:00"sv, false, "found 1970-01-03 00:00:00.000"},
      {"    :  :     :  :  "sv, false, "none"},
      {"0000:00:00 00:00:00"sv, false, "none"},
      {"\0\0\0\0"sv, false, "none"},
      {"Sat Foo 21 10:11:12 2016"sv, false, "none"},
      {"Sat May 32 10:11:12 2016"sv, false, "none"},
      {"Sat May 21 25:11:12 2016"sv, false, "none"},
      {"Sat May 21 10:11:12 2016 extra"sv, false, "none"},
      {"Sat May 21 10:11 2016"sv, false, "none"},
      {"May 21 10:11:12 2016"sv, false, "none"},
      {"Sat May 21 10:11:12 16"sv, false, "none"},
      {"2016/05/21 10:11:12/"sv, false, "none"},
  };
  for (const auto& c : cases) {
    const auto wall = aviDateText(c.text, c.dayAlone);
    // A nullopt is shown as none, so that accepted and rejected texts share one column of
    // expectations.
    EXPECT_EQ(describe(wall ? FormatDate::found(*wall) : FormatDate::none()), c.expected) << c.text;
  }
}

TEST(AviDate, ReadsTheDateChunksBeforeTheMovieData) {
  // The two dates lie in different years, so a result shows which chunk it came from. This text
  // has 25 bytes, so the chunk also needs a pad byte.
  const std::string recorded = idit("Sat May 21 10:11:12 2016\n");
  const std::string created = riffChunk("ICRD", "2017-01-02 03:04:05");
  // Cutting 200 bytes off this file takes the 40 of the index and the end of the movie data, but
  // leaves the header list whole.
  const std::string whole =
      aviFile(hdrl(recorded) + movi() + riffChunk("idx1", std::string(32, '\0')));
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  // A file cut short keeps what was read before the cut, or gives none: its lists declare an end
  // past the end of the file. The same partial header in a list that is all there means damage,
  // and even an IDIT already read is then discarded. The header cut keeps 12 bytes of RIFF header,
  // 12 of list header, 64 of `avih` and 3 of the next chunk's header. IDIT wins over ICRD wherever
  // the two stand, and ICRD counts only inside an INFO list.
  const Case cases[] = {
      {"IDIT in the header list", whole, "found 2016-05-21 10:11:12.000"},
      {"IDIT in EXIF form", aviFile(hdrl(idit("2016:05:21 10:11:12")) + movi()),
       "found 2016-05-21 10:11:12.000"},
      {"IDIT after a chunk of odd size",
       aviFile(hdrl(riffChunk("JUNK", "odd") + idit("2016:05:21 10:11:12")) + movi()),
       "found 2016-05-21 10:11:12.000"},
      {"ICRD of an INFO list",
       aviFile(hdrl("") + info(riffChunk("ISFT", "cam") + created) + movi()),
       "found 2017-01-02 03:04:05.000"},
      {"ICRD of an INFO list in the header list", aviFile(hdrl(info(created)) + movi()),
       "found 2017-01-02 03:04:05.000"},
      {"ICRD of a day alone", aviFile(hdrl("") + info(riffChunk("ICRD", "2017-01-02\0")) + movi()),
       "found 2017-01-02 12:00:00.000"},
      {"IDIT before ICRD", aviFile(hdrl("") + info(created) + hdrl(recorded) + movi()),
       "found 2016-05-21 10:11:12.000"},
      {"ICRD when IDIT is a placeholder",
       aviFile(hdrl(idit("Thu Jan  1 00:00:00 1970\n")) + info(created) + movi()),
       "found 2017-01-02 03:04:05.000"},
      {"IDIT only a placeholder", aviFile(hdrl(idit("Thu Jan  1 00:00:00 1970\n")) + movi()),
       "none"},
      {"IDIT blank", aviFile(hdrl(idit(std::string(20, ' '))) + movi()), "none"},
      {"no date chunk", aviFile(hdrl("") + movi()), "none"},
      {"ICRD outside INFO", aviFile(hdrl(created) + movi()), "none"},
      {"a date chunk too long for a date", aviFile(hdrl(idit(std::string(80, '2'))) + movi()),
       "none"},
      {"dates in the movie data are never read",
       aviFile(hdrl("") + riffList("movi", recorded) + info(created)), "none"},
      // The file ends before its RIFF size says.
      {"cut after IDIT", whole.substr(0, whole.size() - 200), "found 2016-05-21 10:11:12.000"},
      {"cut in a header", whole.substr(0, 12 + 8 + 4 + 8 + 56 + 3), "none"},
      {"cut in IDIT", whole.substr(0, whole.find("IDIT") + 12), "none"},
      {"cut after RIFF", whole.substr(0, 12), "none"},
      {"chunk overruns its list",
       aviFile(riffList("hdrl", riffChunk("avih", "x") + "JUNK" + le(1000, 4)) + movi()),
       "undetermined"},
      {"list too short for its type", aviFile("LIST" + le(2, 4) + "hd" + movi()), "undetermined"},
      {"a partial header inside a whole list", aviFile(riffList("hdrl", recorded + "JU") + movi()),
       "undetermined"},
      {"too many chunks",
       aviFile(riffList("hdrl",
                        [] {
                          std::string junk;
                          // The limit is 1024 chunks for the whole walk, not per list. The header
                          // list is the first, so the 1024th of these empty chunks is number 1025
                          // and ends the walk.
                          for (int i = 0; i < 1100; ++i) junk += riffChunk("JUNK", "");
                          return junk;
                        }()) +
               movi()),
       "undetermined"},
      {"not AVI", "RIFF" + le(100, 4) + "WAVE" + riffChunk("fmt ", std::string(16, '\0')),
       "undetermined"},
      {"not RIFF", std::string(64, 'x'), "undetermined"},
      {"empty", "", "undetermined"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::avi, c.file)), c.expected) << c.name;
  }
}

TEST(AviDate, ReadsNothingPastTheMovieListsType) {
  // A movie of a gigabyte, cut after a few frames, with an index and INFO after it.
  const std::string header = hdrl("");
  const std::string frames = riffChunk("00dc", std::string(4000, '\x7f'));
  // The movie list is declared 300 bytes shorter than the RIFF data, because a list that overran
  // its parent would be undetermined. The header before its data takes 208 of them, which leaves
  // room for chunks after it.
  const std::string file = "RIFF" + le(1u << 30, 4) + "AVI " + header + "LIST" +
                           le((1u << 30) - 300, 4) + "movi" + frames;
  // The reader is called directly on this source, so the test can ask afterwards how far it read.
  WatchedBytes source(file);
  EXPECT_EQ(describe(readAviDate(source)), "none");
  // 12 bytes of RIFF header, the header list, then the 12 of the movie list's id, size and type.
  // One byte more would mean that movie data was touched.
  EXPECT_EQ(source.furthest(), 12 + header.size() + 12);
}

}  // namespace
}  // namespace kel::folderlib::parsers
