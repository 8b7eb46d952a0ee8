// The own format readers on the real sample files: against the exiftool oracle, and against the
// full readers (exiv2, libavformat) wherever those give the oracle's date.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "folderlib/dates/parsers/capture_time.h"
#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/format_readers.h"
#include "folderlib/dates/reader_program/capture_date.h"
#include "tests/support/process.h"

namespace kel::folderlib::parsers {
namespace {

using kel::testing::samplesDir;
namespace fs = std::filesystem;

// The instant of a wall time as a listing takes it: by its offset, else in this process's zone.
std::optional<photos::Instant> instantOf(const WallTime& wall) {
  return LocalTimeZone().toInstant(captureTimeOf(wall));
}

struct OracleCapture {
  std::optional<std::string> naive;  // the wall time as stored
  std::optional<std::string> utc;    // set when the file gives the instant
};

// The string value of `"key": "..."` at or after `from`; nullopt for null.
std::optional<std::string> jsonString(const std::string& line, const std::string& key,
                                      std::size_t from) {
  const auto at = line.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return std::nullopt;
  const auto value = at + key.size() + 4;
  if (line.compare(value, 1, "\"") != 0) return std::nullopt;
  return line.substr(value + 1, line.find('"', value + 1) - value - 1);
}

std::map<std::string, OracleCapture> readOracle() {
  std::map<std::string, OracleCapture> oracle;
  std::ifstream in(samplesDir() / "oracle.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const auto file = jsonString(line, "file", 0);
    const auto capture = line.find("\"capture\": {");
    if (!file || capture == std::string::npos) continue;
    const auto close = line.find('}', capture);
    const auto object = line.substr(capture, close - capture);
    oracle[*file] = {jsonString(object, "naive", 0), jsonString(object, "utc", 0)};
  }
  return oracle;
}

std::string describe(const WallTime& wall) {
  using namespace std::chrono;
  const auto time = hh_mm_ss<microseconds>(wall.timeOfDay);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lld",
                static_cast<int>(wall.day.year()), static_cast<unsigned>(wall.day.month()),
                static_cast<unsigned>(wall.day.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  std::string result = text;
  if (wall.utcOffset) result += " offset " + std::to_string(wall.utcOffset->count()) + " min";
  return result;
}

// Whether `ours` is the oracle's date: the same instant when the oracle has one, else the same
// wall time and no zone.
bool agreesWithOracle(const FormatDate& ours, const OracleCapture& oracle) {
  if (!oracle.naive) return ours.isNone();
  if (!ours.hasDate()) return false;
  if (oracle.utc) {
    const auto expected = parseDateText(*oracle.utc);
    return ours.date().utcOffset && expected && instantOf(ours.date()) == instantOf(*expected);
  }
  const auto expected = parseDateText(*oracle.naive);
  return !ours.date().utcOffset && expected && ours.date().day == expected->day &&
         ours.date().timeOfDay == expected->timeOfDay;
}

std::optional<photos::Instant> oracleInstant(const OracleCapture& oracle) {
  const auto text = oracle.utc ? oracle.utc : oracle.naive;
  if (!text) return std::nullopt;
  const auto wall = parseDateText(*text);
  return wall ? instantOf(*wall) : std::nullopt;
}

bool isVideo(DateFormat format) {
  return format == DateFormat::quickTime || format == DateFormat::avchd ||
         format == DateFormat::matroska || format == DateFormat::asf || format == DateFormat::avi;
}

class FormatReadersSamples : public ::testing::Test {
 protected:
  // Zone-less dates become instants in the local zone, for the full readers as for us.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(FormatReadersSamples, AgreeWithTheOracleAndWithTheFullReadersWhereTheyAreRight) {
  ASSERT_TRUE(fs::is_directory(samplesDir())) << samplesDir();
  const auto oracle = readOracle();
  ASSERT_FALSE(oracle.empty());
  std::set<std::string> determined;
  for (const auto& [name, capture] : oracle) {
    const auto format = dateFormatOf(name);
    if (!format) continue;
    SCOPED_TRACE(name);
    const auto file = samplesDir() / name;
    const FormatDate ours = readFormatDateOfFile(file.string(), *format);
    if (!ours.isKnown()) continue;
    determined.insert(name);
    EXPECT_TRUE(agreesWithOracle(ours, capture))
        << "ours: " << (ours.hasDate() ? describe(ours.date()) : std::string("none"))
        << ", oracle: " << capture.naive.value_or("none") << " / " << capture.utc.value_or("-");

    const auto fullTime = reader_program::readCaptureDateInFull(
        file, isVideo(*format) ? MediaKind::video : MediaKind::photo);
    const auto full = fullTime ? LocalTimeZone().toInstant(*fullTime) : std::nullopt;
    if (full == oracleInstant(capture)) {
      const auto ourInstant =
          ours.hasDate() ? instantOf(ours.date()) : std::optional<photos::Instant>();
      EXPECT_EQ(ourInstant, full) << "differs from the full reader";
    }
  }
  // Every sample of these formats is answered without the full readers, including those they
  // get wrong or cannot read.
  for (const char* name :
       {"photo.heic", "IMG_5195.HEIC", "spring_1440x960.heic", "QuickTime.heic", "mountains.avif",
        "avif_metadata2.avif", "mp42-hvc1.mp4", "small_video.mp4", "quicktime-jpeg.mov",
        "sample_640x360.mov", "CanonRaw.cr3", "M2TS.mts", "Matroska.mkv", "SigmaDP2.x3f", "GIF.gif",
        "RIFF.avi"}) {
    EXPECT_TRUE(determined.count(name)) << name << " is undetermined";
  }
}

}  // namespace
}  // namespace kel::folderlib::parsers
