#include "folderlib/dates/parsers/xmp_dates.h"

#include <array>
#include <unordered_map>
#include <vector>

namespace kel::folderlib::parsers {
namespace {

struct DateProperty {
  std::string_view conventionalPrefix;
  std::string_view namespaceUri;
  std::string_view name;
};

// In order of preference.
constexpr std::array<DateProperty, 3> kDateProperties = {{
    {"exif", "http://ns.adobe.com/exif/1.0/", "DateTimeOriginal"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/", "DateCreated"},
    {"xmp", "http://ns.adobe.com/xap/1.0/", "CreateDate"},
}};

// A property value as written: prefix:name="value" or <prefix:name>value</prefix:name>.
struct Candidate {
  std::string_view prefix;
  std::size_t property = 0;  // index into kDateProperties
  std::string_view value;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameEnd(char c) { return isSpace(c) || c == '/' || c == '>' || c == '='; }

// Collects date properties and namespace bindings from the packet's tags. Namespace scoping is
// not followed: a packet binds each prefix once in practice, and the last binding wins. Bindings
// are looked up by prefix, so a packet of many bindings and many candidates costs time linear in
// its size.
class XmpScan {
 public:
  explicit XmpScan(std::string_view text) : text_(text) {}

  void run() {
    while (pos_ < text_.size()) {
      const auto open = text_.find('<', pos_);
      if (open == std::string_view::npos) return;
      pos_ = open;
      if (startsWith("<!--")) {
        skipPast("-->");
      } else if (startsWith("<?")) {
        skipPast("?>");
      } else if (startsWith("<!")) {
        skipPast(">");
      } else if (startsWith("</")) {
        skipPast(">");
      } else if (!startTag()) {
        return;
      }
    }
  }

  std::optional<WallTime> bestDate() const {
    for (std::size_t property = 0; property < kDateProperties.size(); ++property) {
      for (const Candidate& candidate : candidates_) {
        if (candidate.property != property || !names(candidate.prefix, property)) continue;
        if (auto wall = parseDateText(candidate.value)) return wall;
      }
    }
    return std::nullopt;
  }

 private:
  bool startsWith(std::string_view prefix) const {
    return text_.substr(pos_, prefix.size()) == prefix;
  }

  void skipPast(std::string_view end) {
    const auto found = text_.find(end, pos_);
    pos_ = found == std::string_view::npos ? text_.size() : found + end.size();
  }

  void skipSpaces() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  std::string_view name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !isNameEnd(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Reads a start tag at '<': its attributes, and its text when it is a date property. False
  // when the tag is cut or malformed.
  bool startTag() {
    ++pos_;
    const std::string_view element = name();
    if (element.empty()) return false;
    while (true) {
      skipSpaces();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == '>' || startsWith("/>")) break;
      const std::string_view attribute = name();
      skipSpaces();
      if (attribute.empty() || pos_ >= text_.size() || text_[pos_] != '=') return false;
      ++pos_;
      skipSpaces();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return false;
      const auto close = text_.find(text_[pos_], pos_ + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view value = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      attributeFound(attribute, value);
    }
    const bool selfClosing = text_[pos_] == '/';
    pos_ += selfClosing ? 2 : 1;
    if (!selfClosing) {
      const auto end = text_.find('<', pos_);
      if (end == std::string_view::npos) return false;
      propertyFound(element, text_.substr(pos_, end - pos_));
    }
    return true;
  }

  void attributeFound(std::string_view attribute, std::string_view value) {
    if (attribute.substr(0, 6) == "xmlns:") {
      bindings_.insert_or_assign(attribute.substr(6), value);
    } else {
      propertyFound(attribute, value);
    }
  }

  void propertyFound(std::string_view qualifiedName, std::string_view value) {
    const auto colon = qualifiedName.find(':');
    if (colon == std::string_view::npos) return;
    const auto local = qualifiedName.substr(colon + 1);
    for (std::size_t property = 0; property < kDateProperties.size(); ++property) {
      if (kDateProperties[property].name == local) {
        candidates_.push_back({qualifiedName.substr(0, colon), property, value});
      }
    }
  }

  // True when `prefix` stands for the property's namespace.
  bool names(std::string_view prefix, std::size_t property) const {
    if (const auto bound = bindings_.find(prefix); bound != bindings_.end()) {
      return bound->second == kDateProperties[property].namespaceUri;
    }
    return prefix == kDateProperties[property].conventionalPrefix;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Candidate> candidates_;
  std::unordered_map<std::string_view, std::string_view> bindings_;  // prefix to namespace URI
};

}  // namespace

std::optional<WallTime> xmpCaptureDate(std::string_view xmp) {
  XmpScan scan(xmp);
  scan.run();
  return scan.bestDate();
}

}  // namespace kel::folderlib::parsers
