/*
 * Finds DateUTC by walking EBML elements from the start of the file: the EBML header, then the
 * Segment, then its children up to Info, which readInfo searches. readElement takes the id and
 * size from the cursor and leaves it at the element's data; elementEnd checks the size against the
 * parent, and the cursor then seeks there to skip the element. Both walks stop after kMaxElements,
 * so a file of countless tiny elements cannot keep them busy.
 */
#include "folderlib/dates/parsers/matroska_date.h"

#include <bit>

#include "folderlib/dates/parsers/placeholder_time.h"

namespace kel::folderlib::parsers {
namespace {

using namespace std::chrono;

// Ids are written with their length bits, as readVint returns them when keepMarker is set.
constexpr std::uint64_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint64_t kSegment = 0x18538067;
constexpr std::uint64_t kInfo = 0x1549A966;
constexpr std::uint64_t kCluster = 0x1F43B675;
constexpr std::uint64_t kDateUtc = 0x4461;
constexpr int kMaxElements = 256;

struct Element {
  std::uint64_t id = 0;
  std::uint64_t dataStart = 0;
  std::optional<std::uint64_t> size;  // nullopt: unknown, runs to the end of its parent
};

// A variable-length integer: its length is told by the leading zero bits of its first byte.
// `keepMarker` keeps the length bit, as element ids do.
std::optional<std::uint64_t> readVint(ByteCursor& cursor, int maxLength, bool keepMarker,
                                      bool& allOnes) {
  const auto first = cursor.be(1);
  if (!cursor.ok() || first == 0) return std::nullopt;
  // For example 0x44 has one leading zero, so it starts a 2-byte number, and 0x44 0x61 with the
  // marker kept is 0x4461. The size byte 0x88 has length 1 and loses its marker: 0x88 & 0x7F is 8.
  const int length = std::countl_zero(static_cast<std::uint8_t>(first)) + 1;
  if (length > maxLength) return std::nullopt;
  std::uint64_t value = keepMarker ? first : first & (0xFFu >> length);
  // Value bits that are all ones mean an unknown size. In the 8-byte form the first byte has no
  // value bits, so the seven bytes after it decide.
  bool ones = value == (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    const auto next = cursor.be(1);
    ones = ones && next == 0xFF;
    value = value << 8 | next;
  }
  allOnes = ones;
  if (!cursor.ok()) return std::nullopt;
  return value;
}

std::optional<Element> readElement(ByteCursor& cursor) {
  bool ignored = false;
  const auto id = readVint(cursor, 4, true, ignored);
  if (!id) return std::nullopt;
  bool unknown = false;
  const auto size = readVint(cursor, 8, false, unknown);
  if (!size) return std::nullopt;
  Element element{*id, cursor.position(), std::nullopt};
  if (!unknown) element.size = *size;
  return element;
}

// The end of an element whose size is known, within `limit`; nullopt when it overruns it.
std::optional<std::uint64_t> elementEnd(const Element& element, std::uint64_t limit) {
  // An unknown size gives nullopt as well, so callers may read the size after success. Subtracting
  // keeps a huge size from wrapping the sum.
  if (!element.size || element.dataStart > limit || *element.size > limit - element.dataStart) {
    return std::nullopt;
  }
  return element.dataStart + *element.size;
}

FormatDate readInfo(ByteSource& source, std::uint64_t start, std::uint64_t end) {
  ByteCursor cursor(source, start, end);
  for (int count = 0; count < kMaxElements; ++count) {
    // Only children that fill Info exactly prove that DateUTC is absent.
    if (cursor.position() == end) return FormatDate::none();
    const auto element = readElement(cursor);
    if (!element) return FormatDate::undetermined();
    const auto elementStop = elementEnd(*element, end);
    if (!elementStop) return FormatDate::undetermined();
    if (element->id == kDateUtc) {
      if (*element->size != 8) return FormatDate::undetermined();
      const auto nanoseconds = static_cast<std::int64_t>(cursor.be(8));
      if (!cursor.ok()) return FormatDate::undetermined();
      const auto epoch = sys_days{year{2001} / January / 1};
      // Cut to microseconds before adding: 64-bit nanoseconds reach about 292 years either way,
      // and adding the 31 years from 1970 to 2001 in nanoseconds could overflow.
      const auto time = epoch + duration_cast<microseconds>(std::chrono::nanoseconds{nanoseconds});
      if (isPlaceholderTime(ContainerClock::matroska, time.time_since_epoch())) {
        return FormatDate::none();
      }
      return FormatDate::found(utcWallTime(time));
    }
    cursor.seek(*elementStop);
  }
  return FormatDate::undetermined();
}

}  // namespace

FormatDate readMatroskaDate(ByteSource& source) {
  const auto fileEnd = source.size();
  ByteCursor cursor(source, 0, fileEnd);
  const auto header = readElement(cursor);
  if (!header || header->id != kEbmlHeader) return FormatDate::undetermined();
  const auto headerEnd = elementEnd(*header, fileEnd);
  if (!headerEnd) return FormatDate::undetermined();
  cursor.seek(*headerEnd);
  const auto segment = readElement(cursor);
  if (!segment || segment->id != kSegment) return FormatDate::undetermined();
  // A cut file ends before its segment does: walk what there is.
  std::uint64_t segmentEnd = fileEnd;
  // An unknown size, or one that reaches past the file, leaves the end at fileEnd.
  if (segment->size && *segment->size < fileEnd - segment->dataStart) {
    segmentEnd = segment->dataStart + *segment->size;
  }
  for (int count = 0; count < kMaxElements && cursor.position() < segmentEnd; ++count) {
    const auto element = readElement(cursor);
    if (!element || element->id == kCluster) return FormatDate::undetermined();
    if (element->id == kInfo) {
      // Info must be there in full, even when a cut comes after its DateUTC.
      const auto infoEnd = elementEnd(*element, segmentEnd);
      if (!infoEnd) return FormatDate::undetermined();
      return readInfo(source, element->dataStart, *infoEnd);
    }
    const auto elementStop = elementEnd(*element, segmentEnd);
    if (!elementStop) return FormatDate::undetermined();
    cursor.seek(*elementStop);
  }
  return FormatDate::undetermined();
}

}  // namespace kel::folderlib::parsers
