// A file on a share is read only by the reader program; the same file on a local disk by the
// listing process's own readers first. Both must give it one date, placeholders included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "folderlib/dates/isolated_date_readers.h"
#include "folderlib/dates/parsers/format_test_bytes.h"
#include "folderlib/dates/parsers/quick_capture_date.h"
#include "folderlib/dates/reader_program/capture_date.h"
#include "tests/support/process.h"

namespace kel::folderlib::reader_program {
namespace {

using namespace testing;
using namespace std::chrono;

constexpr std::uint64_t k1904To1970 = 2082844800;

std::string mvhd(int version, std::uint64_t created) {
  const int width = version == 1 ? 8 : 4;
  return fullBox("mvhd", version,
                 be(created, width) + be(created, width) + be(600, 4) + be(600, width) +
                     be(0x10000, 4) + be(0x100, 2) + std::string(10, '\0') + be(0x10000, 4) +
                     std::string(12, '\0') + be(0x10000, 4) + std::string(12, '\0') +
                     be(0x40000000, 4) + std::string(24, '\0') + be(2, 4));
}

// A movie with Apple's meta box: `keys` filler keys, then the creation date key last.
std::string movie(const std::string& header, std::size_t fillerKeys = 0,
                  const std::string& appleDate = "") {
  std::string meta;
  if (!appleDate.empty()) {
    std::string keys = be(0, 4) + be(fillerKeys + 1, 4);
    std::string items;
    for (std::size_t i = 1; i <= fillerKeys; ++i) {
      const std::string key = "com.example.key" + std::to_string(i);
      keys += be(key.size() + 8, 4) + "mdta" + key;
      items += box(be(i, 4), box("data", be(1, 4) + be(0, 4) + "x"));
    }
    const std::string key = "com.apple.quicktime.creationdate";
    keys += be(key.size() + 8, 4) + "mdta" + key;
    items += box(be(fillerKeys + 1, 4), box("data", be(1, 4) + be(0, 4) + appleDate));
    meta = box("meta", fullBox("hdlr", 0, be(0, 4) + "mdta" + std::string(13, '\0')) +
                           box("keys", keys) + box("ilst", items));
  }
  return box("ftyp", "qt  " + be(0, 4) + "qt  ") + box("moov", header + meta);
}

// An ASF header whose file properties hold `created` (100 ns steps since 1601).
std::string asf(std::uint64_t created) {
  const std::string header("\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c", 16);
  const std::string fileProperties(
      "\xa1\xdc\xab\x8c\x47\xa9\xcf\x11\x8e\xe4\x00\xc0\x0c\x20\x53\x65", 16);
  const std::string content = std::string(16, '\x11') + le(5000, 8) + le(created, 8) + le(3, 8) +
                              le(0, 8) + le(0, 8) + le(0, 8) + le(0, 4) + le(512, 4) + le(512, 4) +
                              le(1000, 4);
  const std::string object = fileProperties + le(content.size() + 24, 8) + content;
  return header + le(object.size() + 30, 8) + le(1, 4) + "\x01\x02" + object +
         std::string(50, '\0');
}

// A Matroska file whose Info holds DateUTC `nanoseconds` (since 2001).
std::string matroska(std::uint64_t nanoseconds) {
  const auto element = [](const std::string& id, const std::string& content) {
    return id + be(0x80 | content.size(), 1) + content;
  };
  const std::string info =
      element("\x15\x49\xa9\x66", element("\x2a\xd7\xb1", be(1000000, 3)) +
                                      element(std::string("\x44\x61", 2), be(nanoseconds, 8)));
  return element("\x1a\x45\xdf\xa3", element("\x42\x82", "matroska")) + "\x18\x53\x80\x67" +
         be(0x80 | info.size(), 1) + info;
}

// "2020-01-01T09:00:00Z" (a wall-clock time without the Z), or "none".
std::string timeText(const std::optional<parsers::CaptureTime>& time) {
  if (!time) return "none";
  const sys_time<seconds> value(floor<seconds>(time->value()));
  const auto day = floor<days>(value);
  const year_month_day ymd{day};
  const hh_mm_ss clock{value - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld%s",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()), time->zoned() ? "Z" : "");
  return text;
}

TEST(ReaderProgramDates, AFileGetsTheSameDateOnALocalDiskAndOnAShare) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  const Case cases[] = {
      // Placeholders: next to a format's epoch, the lowest value of its field, all ones.
      {"created-1.wmv", asf(1), "none"},
      {"lowest-date.mkv",
       matroska(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min())), "none"},
      {"all-ones.mov", movie(mvhd(1, ~std::uint64_t{0})), "none"},
      {"second-one.mov", movie(mvhd(0, 1)), "none"},
      // 1024 keys with Apple's date last: the Apple date on both.
      {"many-keys.mov", movie(mvhd(0, 917136000 + k1904To1970), 1023, "2020-01-01T10:00:00+0100"),
       "2020-01-01T09:00:00Z"},
      // Early dates that are real stay dates.
      {"1919.mov", movie(mvhd(1, k1904To1970 - 1597190400)), "1919-05-23T00:00:00Z"},
      {"1919-apple.mov", movie(mvhd(0, 0), 0, "1919-05-23T10:00:00+0100"), "1919-05-23T09:00:00Z"},
      {"1919.mkv", matroska(static_cast<std::uint64_t>(-2575497600LL * 1000000000LL)),
       "1919-05-23T00:00:00Z"},
  };
  kel::testing::TempDir dir;
  std::vector<dates::ReaderRequest> requests;
  for (const auto& c : cases) {
    std::ofstream(dir.path() / c.name, std::ios::binary) << c.bytes;
    requests.emplace_back(dir.path() / c.name, parsers::MediaKind::video);
  }
  // On a share: the reader program alone.
  dates::IsolatedDateReaders program(std::filesystem::path(KEL_READER_PROGRAM), 2, seconds{30});
  const auto fromProgram = program.readAll(requests);
  ASSERT_EQ(fromProgram.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // On a local disk: this process's readers, and the reader program for what they leave.
    const auto quick =
        parsers::quickCaptureDate((dir.path() / c.name).string(), parsers::MediaKind::video);
    const auto local = quick.isKnown() ? quick.dateIfAny() : fromProgram[i].dateIfAny();
    EXPECT_EQ(timeText(local), c.expected) << c.name << " on a local disk";
    EXPECT_EQ(timeText(fromProgram[i].dateIfAny()), c.expected) << c.name << " on a share";
  }
}

// The full reader alone keeps to the same rule, for files the own readers leave to it.
TEST(ReaderProgramDates, TheFullReaderTakesPlaceholdersForNoDate) {
  kel::testing::TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"all-ones.mov", movie(mvhd(1, ~std::uint64_t{0}))},
      {"second-one.mov", movie(mvhd(0, 1))},
      {"apple-epoch.mov", movie(mvhd(0, 0), 0, "1970-01-01T08:00:00+0800")},
      {"lowest-date.mkv",
       matroska(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min()))},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.path() / c.name, std::ios::binary) << c.bytes;
    EXPECT_EQ(timeText(readCaptureDateInFull(dir.path() / c.name, parsers::MediaKind::video)),
              "none")
        << c.name;
  }
}

}  // namespace
}  // namespace kel::folderlib::reader_program
