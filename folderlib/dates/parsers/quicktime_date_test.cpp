/*
 * Builds small QuickTime movies as byte strings and checks the text that describe gives for the
 * date read from them. The first test covers which date wins and which counts are fillers, the
 * second the broken structures that must end as undetermined rather than as no date. The last
 * writes a file with 8 MiB of media before its header and limits the number of read calls.
 */
#include "folderlib/dates/parsers/quicktime_date.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "folderlib/dates/parsers/format_test_bytes.h"
#include "tests/support/process.h"

namespace kel::folderlib::parsers {
namespace {

using namespace testing;

// 66 years with 17 leap days are 24107 days, times 86400 seconds.
constexpr std::uint64_t k1904To1970 = 2082844800;
// 2023-09-22 16:35:02 UTC.
constexpr std::uint64_t kUnixTime = 1695400502;

std::string ftyp() { return box("ftyp", "qt  " + be(0, 4) + "qt  "); }

// Apple's meta box (no version and flags) with keys and one ilst item per key.
std::string appleMeta(const std::vector<std::pair<std::string, std::string>>& entries,
                      std::uint32_t dataType = 1) {
  // Version and flags, then the number of keys. An entry's size counts its own 8 bytes of size and
  // namespace, so the 32-character kAppleKey gets size 40.
  std::string keys = be(0, 4) + be(entries.size(), 4);
  std::string items;
  std::uint32_t index = 1;
  for (const auto& [key, value] : entries) {
    keys += be(key.size() + 8, 4) + "mdta" + key;
    // An item's type is not four letters but the 1-based position of its key as a big-endian
    // number; the reader matches the two by it.
    items += box(be(index++, 4), box("data", be(dataType, 4) + be(0, 4) + value));
  }
  // The content starts with the size of hdlr, which is not zero; metaChildren takes that as the
  // sign that no version and flags come first.
  return box("meta", fullBox("hdlr", 0, be(0, 4) + "mdta" + std::string(13, '\0')) +
                         box("keys", keys) + box("ilst", items));
}

const std::string kAppleKey = "com.apple.quicktime.creationdate";
const std::string kMvhdFound = "found 2023-09-22 16:35:02.000 +00:00";

// Puts media data before moov, so the reader has to step over a top-level box to reach it.
std::string movie(const std::string& moovContent) {
  return ftyp() + box("mdat", std::string(32, 'x')) + box("moov", moovContent);
}

TEST(QuickTimeDate, ReadsTheAppleDateElseTheMovieHeader) {
  // The creation date is the second key, so a reader that took the first item would find "Apple"
  // instead.
  const auto apple =
      appleMeta({{"com.apple.quicktime.make", "Apple"}, {kAppleKey, "2021-04-11T15:47:53-0500"}});
  const auto track = box("trak", box("tkhd", std::string(84, '\0')));
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  // A version 0 count below k1904To1970 is taken as Unix time, so kUnixTime reads the same with
  // and without the offset. The 1919 case needs version 1: its count, 485654400, would read as
  // 1985-05-23 in version 0. 253402300800 is the first second of year 10000. 08:00 at +0800 is the
  // Unix epoch itself, so that Apple date gives way to the header. In the ISO meta case, substr(8)
  // drops the inner box's size and type, leaving its children after four zero bytes.
  const Case cases[] = {
      {"mvhd v0", movie(mvhd(0, kUnixTime + k1904To1970) + track), kMvhdFound},
      {"mvhd v1", movie(mvhd(1, kUnixTime + k1904To1970) + track), kMvhdFound},
      {"mvhd v0 holding Unix time", movie(mvhd(0, kUnixTime)), kMvhdFound},
      {"mvhd unset", movie(mvhd(0, 0) + track), "none"},
      {"mvhd at the Unix epoch", movie(mvhd(0, k1904To1970)), "none"},
      // Fillers: next to either epoch, all ones, past year 9999.
      {"mvhd a second after 1904", movie(mvhd(1, 1)), "none"},
      {"mvhd v0 of Unix time 1", movie(mvhd(0, 1)), "none"},
      {"mvhd all ones", movie(mvhd(1, ~std::uint64_t{0})), "none"},
      {"mvhd past 9999", movie(mvhd(1, 253402300800 + k1904To1970)), "none"},
      {"mvhd of 1919", movie(mvhd(1, k1904To1970 - 1597190400)),
       "found 1919-05-23 00:00:00.000 +00:00"},
      {"Apple date next to the Unix epoch",
       movie(mvhd(0, kUnixTime + k1904To1970) +
             appleMeta({{kAppleKey, "1970-01-01T08:00:00+0800"}})),
       kMvhdFound},
      {"Apple date in moov/meta wins", movie(mvhd(0, kUnixTime + k1904To1970) + track + apple),
       "found 2021-04-11 15:47:53.000 -05:00"},
      {"Apple date in udta/meta", movie(mvhd(0, 0) + box("udta", apple)),
       "found 2021-04-11 15:47:53.000 -05:00"},
      {"Apple date that does not parse",
       movie(mvhd(0, kUnixTime + k1904To1970) + appleMeta({{kAppleKey, "yesterday"}})), kMvhdFound},
      {"Apple date not stored as text",
       movie(mvhd(0, 0) + appleMeta({{kAppleKey, "2021-04-11T15:47:53-0500"}}, 23)), "none"},
      {"other keys only",
       movie(mvhd(0, kUnixTime + k1904To1970) +
             appleMeta({{"com.apple.quicktime.creationdatex", "2021-04-11T15:47:53-0500"}})),
       kMvhdFound},
      {"ISO meta (full box) with Apple keys",
       movie(mvhd(0, 0) +
             box("meta", be(0, 4) + appleMeta({{kAppleKey, "2020-01-02T03:04:05Z"}}).substr(8))),
       "found 2020-01-02 03:04:05.000 +00:00"},
      {"old udta items that are no boxes",
       movie(mvhd(0, 0) + box("udta",
                              "\xa9"
                              "day" +
                                  be(0, 4))),
       "none"},
      {"moov first, 64-bit mdat after",
       ftyp() + box("moov", mvhd(0, kUnixTime + k1904To1970)) + be(1, 4) + "mdat" + be(24, 8) +
           std::string(8, 'x'),
       kMvhdFound},
  };
  for (const auto& c : cases) {
    // The text includes the zone, so a right instant with a wrong offset fails too.
    EXPECT_EQ(describe(readBytes(DateFormat::quickTime, c.file)), c.expected) << c.name;
  }
}

TEST(QuickTimeDate, BrokenOrIncompleteMoviesAreUndetermined) {
  // Readable as it stands, so cutting off its last 10 bytes is the only cause of the "cut in moov"
  // result.
  const std::string whole = movie(mvhd(0, kUnixTime + k1904To1970));
  struct Case {
    const char* name;
    std::string file;
  };
  // Two headers are refused whatever they hold, as neither can be preferred. The last two cases
  // break the size rules: a size of 4 is less than the 8-byte header it counts, and a child of 500
  // bytes runs past the end of its moov.
  const Case cases[] = {
      {"no moov", ftyp() + box("mdat", "x")},
      {"no mvhd", movie(box("trak", ""))},
      {"two mvhd", movie(mvhd(0, 1) + mvhd(0, 2))},
      {"mvhd version 2", movie(fullBox("mvhd", 2, std::string(100, '\0')))},
      {"cut in moov", whole.substr(0, whole.size() - 10)},
      {"box size below its header", ftyp() + be(4, 4) + "moov"},
      {"child overruns moov", ftyp() + box("moov", be(500, 4) + "mvhd")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::quickTime, c.file)), "undetermined") << c.name;
  }
}

// A movie whose header follows a large media payload is read with a few reads, not the whole.
TEST(QuickTimeDate, ReachesTheMovieHeaderAfterLargeMediaWithFewReads) {
  kel::testing::TempDir dir;
  const auto path = dir.path() / "clip.mov";
  {
    std::ofstream out(path, std::ios::binary);
    // A 32-bit size of 1 announces a 64-bit size after the type, so the header is 16 bytes long
    // and the size field holds 16 + 8388608.
    out << ftyp() << be(1, 4) << "mdat" << be(16 + (8 << 20), 8) << std::string(8 << 20, 'x')
        << box("moov", mvhd(0, kUnixTime + k1904To1970));
  }
  FileBytes file(path.string());
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(describe(readQuickTimeDate(file)), kMvhdFound);
  // One read for the start of the file and one after the jump over mdat; reading through the
  // payload would take more.
  EXPECT_LE(file.readCalls(), 2);
}

}  // namespace
}  // namespace kel::folderlib::parsers
