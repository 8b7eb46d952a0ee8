#include "folderlib/dates/sidecars/takeout_sidecar.h"

#include <chrono>
#include <cstdint>

#include "folderlib/dates/sidecars/sidecar_text.h"

namespace kel::folderlib::sidecars {
namespace {

using namespace std::chrono;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lowered(tail[i]) != suffix[i]) return false;
  }
  return true;
}

// Longer keys are never the ones looked for, so they are not decoded in full.
constexpr std::size_t kKeyLimit = 32;

// Walks one JSON text without building it: only the keys looked for are decoded, and values
// are skipped by counting brackets outside strings, so nesting costs no stack.
class JsonScan {
 public:
  explicit JsonScan(std::string_view text) : text_(text) {}

  // Calls onMember(key) at each member of the object at the current position, with the position
  // at the member's value; onMember must consume the value and return false to stop. False when
  // the object is malformed or was stopped.
  template <typename OnMember>
  bool object(OnMember onMember) {
    skipSpaces();
    if (!take('{')) return false;
    skipSpaces();
    if (take('}')) return true;
    while (true) {
      std::string key;
      skipSpaces();
      if (!string(&key)) return false;
      skipSpaces();
      if (!take(':')) return false;
      skipSpaces();
      if (!onMember(key)) return false;
      skipSpaces();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  // True when the next value starts with `c`.
  bool at(char c) {
    skipSpaces();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  // Skips one value of any kind.
  bool skipValue() {
    skipSpaces();
    if (pos_ >= text_.size()) return false;
    const char first = text_[pos_];
    if (first == '"') return string(nullptr);
    if (first != '{' && first != '[') return scalar().has_value();
    std::size_t depth = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        if (!string(nullptr)) return false;
        continue;
      }
      ++pos_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  // A string's contents when it holds only an optional sign and digits, else the unquoted
  // number at the position; nullopt when it is neither. Either way the value is consumed.
  std::optional<std::string_view> integerText() {
    skipSpaces();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      const std::size_t start = pos_ + 1;
      if (!string(nullptr)) return std::nullopt;
      return text_.substr(start, pos_ - 1 - start);
    }
    return scalar();
  }

 private:
  void skipSpaces() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // An unquoted value (number, true, false, null) up to its delimiter.
  std::optional<std::string_view> scalar() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
           text_[pos_] != ' ' && text_[pos_] != '\n' && text_[pos_] != '\r' &&
           text_[pos_] != '\t') {
      ++pos_;
    }
    if (pos_ == start || pos_ >= text_.size()) return std::nullopt;
    return text_.substr(start, pos_ - start);
  }

  // Consumes a string at the position; decodes it into `out` (up to kKeyLimit characters, the
  // rest dropped and the result marked by a NUL so that it matches no key) when given.
  bool string(std::string* out) {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (pos_ >= text_.size()) return false;
        c = text_[pos_++];
        if (c == 'u') {
          if (text_.size() - pos_ < 4) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = lowered(text_[pos_++]);
            if (!isDigit(h) && !(h >= 'a' && h <= 'f')) return false;
            code = code * 16 + static_cast<unsigned>(isDigit(h) ? h - '0' : h - 'a' + 10);
          }
          // Keys looked for are ASCII; anything else only needs to differ from them.
          c = code < 0x80 ? static_cast<char>(code) : '\0';
        } else if (c == 'n' || c == 't' || c == 'r' || c == 'b' || c == 'f') {
          c = '\0';
        } else if (c != '"' && c != '\\' && c != '/') {
          return false;
        }
      }
      if (out != nullptr) {
        if (out->size() < kKeyLimit) {
          out->push_back(c);
        } else {
          out->back() = '\0';
        }
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Seconds since the epoch from a sign and at most 12 digits (up to the year 9999).
std::optional<std::int64_t> epochSeconds(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 253402300799) return std::nullopt;
  return negative ? -value : value;
}

parsers::WallTime utcWallTime(std::int64_t epoch) {
  const sys_seconds instant{seconds{epoch}};
  const auto day = floor<days>(instant);
  parsers::WallTime wall;
  wall.day = year_month_day{day};
  wall.timeOfDay = instant - day;
  wall.utcOffset = minutes{0};
  return wall;
}

}  // namespace

std::optional<std::string> takeoutMediaName(std::string_view jsonName) {
  if (!endsWithIgnoringCase(jsonName, ".json")) return std::nullopt;
  std::string_view base = jsonName.substr(0, jsonName.size() - 5);
  // A duplicate's counter follows the whole media name: IMG_1.jpg(1).json for IMG_1(1).jpg.
  std::string_view counter;
  if (!base.empty() && base.back() == ')') {
    const auto open = base.rfind('(');
    if (open != std::string_view::npos && open + 2 < base.size()) {
      const auto digits = base.substr(open + 1, base.size() - open - 2);
      if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
        counter = base.substr(open);
        base = base.substr(0, open);
      }
    }
  }
  // ".supplemental-metadata", or what is left of it after the name was cut to fit a limit. No
  // photo or video extension is such a beginning.
  constexpr std::string_view kSupplemental = ".supplemental-metadata";
  if (const auto dot = base.rfind('.'); dot != std::string_view::npos) {
    const auto suffix = base.substr(dot);
    if (kSupplemental.substr(0, suffix.size()) == suffix) base = base.substr(0, dot);
  }
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == base.size()) return std::nullopt;
  std::string media(base.substr(0, dot));
  media += counter;
  media += base.substr(dot);
  return media;
}

std::optional<parsers::WallTime> takeoutPhotoTakenTime(std::string_view json) {
  JsonScan scan(json);
  std::optional<parsers::WallTime> found;
  scan.object([&](const std::string& key) {
    if (key != "photoTakenTime" || !scan.at('{')) return scan.skipValue();
    // Stops at the timestamp, whatever it holds; an object without one leaves the search open.
    return scan.object([&](const std::string& innerKey) {
      if (innerKey != "timestamp") return scan.skipValue();
      if (const auto text = scan.integerText()) {
        if (const auto epoch = epochSeconds(*text); epoch && *epoch != 0) {
          found = utcWallTime(*epoch);
        }
      }
      return false;
    });
  });
  return found;
}

std::optional<parsers::WallTime> readTakeoutSidecarDate(const std::string& path) {
  const auto text = readSidecarText(path);
  if (!text) return std::nullopt;
  return takeoutPhotoTakenTime(*text);
}

}  // namespace kel::folderlib::sidecars
