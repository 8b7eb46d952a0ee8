#include "folderlib/dates/parsers/quicktime_date.h"

#include <array>
#include <string_view>

#include "folderlib/dates/parsers/iso_boxes.h"
#include "folderlib/dates/parsers/placeholder_time.h"

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;

constexpr std::string_view kCreationDateKey = "com.apple.quicktime.creationdate";
constexpr std::uint64_t kMaxKeys = 1024;
// Seconds from 1904-01-01 (the QuickTime epoch) to 1970-01-01.
constexpr std::int64_t kQuickTimeToUnix = 2082844800;

// Where a QuickTime `meta` box's children start: Apple's has none of the version and flags that
// the ISO full box puts first.
std::uint64_t metaChildren(ByteSource& source, const IsoBox& meta) {
  ByteCursor cursor(source, meta.contentStart, meta.end);
  const auto first = cursor.be(4);
  return cursor.ok() && first == 0 ? meta.contentStart + 4 : meta.contentStart;
}

// The 1-based index of the creation date key in `keys`; 0 when it has none, nullopt when broken.
std::optional<std::uint32_t> creationDateKeyIndex(ByteSource& source, const IsoBox& keys) {
  ByteCursor cursor(source, keys.contentStart, keys.end);
  cursor.skip(4);  // version and flags
  const auto count = cursor.be(4);
  if (!cursor.ok() || count > kMaxKeys) return std::nullopt;
  for (std::uint32_t index = 1; index <= count; ++index) {
    const auto entryStart = cursor.position();
    const auto size = cursor.be(4);
    cursor.skip(4);  // namespace, 'mdta'
    if (!cursor.ok() || size < 8 || size - 8 > cursor.remaining()) return std::nullopt;
    if (size - 8 == kCreationDateKey.size()) {
      std::array<char, kCreationDateKey.size()> name;
      cursor.bytes(std::as_writable_bytes(std::span(name)));
      if (!cursor.ok()) return std::nullopt;
      if (std::string_view(name.data(), name.size()) == kCreationDateKey) return index;
    }
    cursor.seek(entryStart + size);
  }
  return 0;
}

enum class AppleDate { found, absent, broken };

// The creation date in the ilst item numbered `index`: its 'data' box holds a UTF-8 text.
AppleDate readIlstDate(ByteSource& source, const IsoBox& ilst, std::uint32_t index,
                       WallTime& wall) {
  std::uint64_t offset = ilst.contentStart;
  for (int count = 0; count < kMaxBoxesPerLevel && offset < ilst.end; ++count) {
    const auto item = readIsoBox(source, offset, ilst.end);
    if (!item) return AppleDate::broken;
    offset = item->end;
    if (item->typeCode() != index) continue;
    IsoBox data;
    if (findIsoBox(source, item->contentStart, item->end, "data", data) != BoxSearch::found) {
      return AppleDate::broken;
    }
    ByteCursor cursor(source, data.contentStart, data.end);
    const auto type = cursor.be(4);
    cursor.skip(4);  // locale
    if (!cursor.ok()) return AppleDate::broken;
    // Type 1 is UTF-8 text; anything else is not a date text the full reader parses.
    if (type != 1) return AppleDate::absent;
    std::array<char, 64> text;
    if (cursor.remaining() > text.size()) return AppleDate::absent;
    const auto length = static_cast<std::size_t>(cursor.remaining());
    if (!cursor.bytes(std::as_writable_bytes(std::span(text.data(), length)))) {
      return AppleDate::broken;
    }
    const auto parsed = parseDateText(std::string_view(text.data(), length));
    if (!parsed || !parsed->hasTime) return AppleDate::absent;
    wall = *parsed;
    return AppleDate::found;
  }
  return offset == ilst.end ? AppleDate::absent : AppleDate::broken;
}

// The Apple creation date of a `meta` box (keys + ilst).
AppleDate readAppleMeta(ByteSource& source, const IsoBox& meta, WallTime& wall) {
  const auto children = metaChildren(source, meta);
  IsoBox keys;
  switch (findIsoBox(source, children, meta.end, "keys", keys)) {
    case BoxSearch::found:
      break;
    case BoxSearch::absent:
      return AppleDate::absent;
    case BoxSearch::malformed:
      return AppleDate::broken;
  }
  const auto index = creationDateKeyIndex(source, keys);
  if (!index) return AppleDate::broken;
  if (*index == 0) return AppleDate::absent;
  IsoBox ilst;
  switch (findIsoBox(source, children, meta.end, "ilst", ilst)) {
    case BoxSearch::found:
      return readIlstDate(source, ilst, *index, wall);
    case BoxSearch::absent:
      return AppleDate::absent;
    case BoxSearch::malformed:
      break;
  }
  return AppleDate::broken;
}

// An Apple date next to either epoch means unset, as a movie header's would.
bool isUnset(const WallTime& wall) {
  return isPlaceholderTime(ContainerClock::quickTime, captureTimeOf(wall).value());
}

}  // namespace

FormatDate readQuickTimeDate(ByteSource& source) {
  const auto end = source.size();
  IsoBox moov;
  if (findIsoBox(source, 0, end, "moov", moov) != BoxSearch::found) {
    return FormatDate::undetermined();
  }
  std::optional<std::uint64_t> created;
  bool headerSeen = false;
  std::optional<WallTime> apple;
  std::uint64_t offset = moov.contentStart;
  int count = 0;
  for (; count < kMaxBoxesPerLevel && offset < moov.end; ++count) {
    const auto box = readIsoBox(source, offset, moov.end);
    if (!box) return FormatDate::undetermined();
    offset = box->end;
    if (box->is("mvhd")) {
      if (headerSeen) return FormatDate::undetermined();
      headerSeen = true;
      ByteCursor cursor(source, box->contentStart, box->end);
      const auto version = cursor.be(1);
      cursor.skip(3);
      if (version > 1) return FormatDate::undetermined();
      std::uint64_t count = 0;
      if (version == 1) {
        count = cursor.be(8);
      } else {
        count = cursor.be(4);
        // Some writers put Unix time here.
        if (count > 0 && count < kQuickTimeToUnix) count += kQuickTimeToUnix;
      }
      if (!cursor.ok()) return FormatDate::undetermined();
      created = count;
    } else if (box->is("meta") || box->is("udta")) {
      IsoBox meta = *box;
      if (box->is("udta")) {
        const auto search = findIsoBox(source, box->contentStart, box->end, "meta", meta);
        // Old movies fill udta with items that do not follow the box rules.
        if (search != BoxSearch::found) continue;
      }
      WallTime wall;
      switch (readAppleMeta(source, meta, wall)) {
        case AppleDate::found:
          if (!isUnset(wall) && !apple) apple = wall;
          break;
        case AppleDate::absent:
          break;
        case AppleDate::broken:
          return FormatDate::undetermined();
      }
    }
  }
  if (offset != moov.end) return FormatDate::undetermined();
  if (apple) return FormatDate::found(*apple);
  if (!headerSeen) return FormatDate::undetermined();
  if (!created) return FormatDate::none();
  // A count that overflows, or falls beyond year 9999, is a filler as much as zero is.
  if (*created > static_cast<std::uint64_t>(kLatestUnixSeconds + kQuickTimeToUnix)) {
    return FormatDate::none();
  }
  const auto time =
      duration_cast<microseconds>(seconds{static_cast<std::int64_t>(*created) - kQuickTimeToUnix});
  if (isPlaceholderTime(ContainerClock::quickTime, time)) return FormatDate::none();
  return FormatDate::found(utcWallTime(sys_time<microseconds>(time)));
}

}  // namespace kel::folderlib::parsers
