#include "folderlib/dates/parsers/avi_date.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "folderlib/dates/parsers/placeholder_time.h"

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;

// A camera's header list holds a few dozen chunks; far more is damage, or no camera's file.
constexpr int kMaxChunks = 1024;
constexpr int kMaxDepth = 3;
// The date chunks are about 26 bytes; a longer one holds no date text this reader knows.
constexpr std::size_t kMaxDateTextBytes = 64;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum class Walk { go, stop, broken };

struct AviDates {
  std::optional<WallTime> recorded;  // IDIT
  std::optional<WallTime> created;   // ICRD
  int chunks = 0;
};

class AviWalk {
 public:
  explicit AviWalk(ByteSource& source) : source_(source) {}

  // Walks the chunks that fill [begin, end) of a list whose declared end is `declaredEnd` (past
  // the file's end when the file is cut), `inInfo` for the children of an INFO list.
  Walk walkList(std::uint64_t begin, std::uint64_t declaredEnd, int depth, bool inInfo,
                AviDates& dates) {
    const std::uint64_t end = std::min(declaredEnd, source_.size());
    std::uint64_t offset = begin;
    while (offset < end) {
      if (++dates.chunks > kMaxChunks) return Walk::broken;
      ByteCursor cursor(source_, offset, end);
      std::array<char, 4> id;
      cursor.bytes(std::as_writable_bytes(std::span(id)));
      const std::uint64_t size = cursor.le(4);
      // The file ends inside a header: it was cut there, and all there is has been seen.
      if (!cursor.ok()) return end < declaredEnd ? Walk::stop : Walk::broken;
      const std::uint64_t dataStart = cursor.position();
      if (size > declaredEnd - dataStart) return Walk::broken;
      const std::string_view name(id.data(), id.size());
      if (name == "LIST") {
        if (size < 4) return Walk::broken;
        std::array<char, 4> type;
        if (!source_.readAt(dataStart, std::as_writable_bytes(std::span(type)))) return Walk::stop;
        const std::string_view listType(type.data(), type.size());
        // The movie data, and everything after it, is never read.
        if (listType == "movi") return Walk::stop;
        if (depth < kMaxDepth) {
          const Walk inner =
              walkList(dataStart + 4, dataStart + size, depth + 1, listType == "INFO", dates);
          if (inner != Walk::go) return inner;
        }
      } else if (name == "IDIT" || (inInfo && name == "ICRD")) {
        auto& date = name == "IDIT" ? dates.recorded : dates.created;
        if (!date) date = readDateChunk(dataStart, size, end, name == "ICRD");
      }
      // Chunks are padded to an even size; a writer that leaves the last pad out ends its list
      // one byte early.
      const std::uint64_t next = dataStart + size + (size & 1);
      offset = next > declaredEnd ? declaredEnd : next;
    }
    return end < declaredEnd ? Walk::stop : Walk::go;
  }

 private:
  std::optional<WallTime> readDateChunk(std::uint64_t start, std::uint64_t size, std::uint64_t end,
                                        bool dayAlone) {
    if (size > kMaxDateTextBytes || size > end - start) return std::nullopt;
    std::array<char, kMaxDateTextBytes> text;
    const auto length = static_cast<std::size_t>(size);
    if (!source_.readAt(start, std::as_writable_bytes(std::span(text.data(), length)))) {
      return std::nullopt;
    }
    return aviDateText(std::string_view(text.data(), length), dayAlone);
  }

  ByteSource& source_;
};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The next word of `text` from `pos` (after any spaces): up to the next space.
std::string_view nextWord(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] != ' ') ++pos;
  return text.substr(start, pos - start);
}

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// "Sat May 21 10:11:12 2016" (the weekday is not checked, the day may be padded with a space)
// as "2016-05-21 10:11:12"; false when `text` is not in that form.
bool fromCLibraryForm(std::string_view text, std::array<char, 32>& iso, std::size_t& length) {
  std::size_t pos = 0;
  const auto weekday = nextWord(text, pos);
  const auto monthName = nextWord(text, pos);
  const auto dayText = nextWord(text, pos);
  const auto time = nextWord(text, pos);
  const auto yearText = nextWord(text, pos);
  if (weekday.size() != 3 || !isLetter(weekday[0]) || dayText.empty() || dayText.size() > 2 ||
      time.size() != 8 || yearText.size() != 4 || !nextWord(text, pos).empty()) {
    return false;
  }
  std::size_t month = 0;
  while (month < kMonths.size() && !sameLetters(monthName, kMonths[month])) ++month;
  if (month == kMonths.size()) return false;
  for (const char c : dayText) {
    if (!isDigit(c)) return false;
  }
  const int day =
      dayText.size() == 1 ? dayText[0] - '0' : (dayText[0] - '0') * 10 + dayText[1] - '0';
  length = static_cast<std::size_t>(std::snprintf(iso.data(), iso.size(), "%.4s-%02zu-%02d %.8s",
                                                  yearText.data(), month + 1, day, time.data()));
  return length < iso.size();
}

}  // namespace

std::optional<WallTime> aviDateText(std::string_view text, bool dayAlone) {
  // Writers pad the text with NULs, and some leave bytes of an older text after them.
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::array<char, 32> buffer;
  std::size_t length = 0;
  std::optional<WallTime> wall;
  if (fromCLibraryForm(text, buffer, length)) {
    wall = parseDateText(std::string_view(buffer.data(), length));
  } else if (text.size() >= 10 && text.size() <= buffer.size() && text[4] == '/' &&
             text[7] == '/') {
    std::memcpy(buffer.data(), text.data(), text.size());
    buffer[4] = buffer[7] = ':';
    wall = parseDateText(std::string_view(buffer.data(), text.size()));
  } else {
    wall = parseDateText(text);
  }
  if (!wall) return std::nullopt;
  if (!wall->hasTime) {
    if (!dayAlone) return std::nullopt;
    wall->hasTime = true;
    wall->timeOfDay = hours{12};
  }
  if (isPlaceholderTime(ContainerClock::riff, captureTimeOf(*wall).value())) return std::nullopt;
  return wall;
}

FormatDate readAviDate(ByteSource& source) {
  ByteCursor cursor(source, 0, source.size());
  std::array<char, 4> riff;
  std::array<char, 4> form;
  cursor.bytes(std::as_writable_bytes(std::span(riff)));
  const std::uint64_t size = cursor.le(4);
  cursor.bytes(std::as_writable_bytes(std::span(form)));
  if (!cursor.ok() || std::string_view(riff.data(), 4) != "RIFF" ||
      std::string_view(form.data(), 4) != "AVI " || size < 4) {
    return FormatDate::undetermined();
  }
  AviDates dates;
  if (AviWalk(source).walkList(12, 8 + size, 0, false, dates) == Walk::broken) {
    return FormatDate::undetermined();
  }
  if (dates.recorded) return FormatDate::found(*dates.recorded);
  if (dates.created) return FormatDate::found(*dates.created);
  return FormatDate::none();
}

}  // namespace kel::folderlib::parsers
