/*
 * Builds small HEIF files in memory and checks which date, or which kind of failure, is read from
 * them. A HeifLayout says which items a file holds and how iloc points at them; metaBox turns it
 * into a meta box, and heif joins that with an ftyp and the payloads. The tests read the bytes and
 * compare the text describe gives: "found" with a date, "none" or "undetermined". Offsets into
 * mdat count from the start of the file, so a test that rearranges the parts must keep the
 * payloads of items that get read in place.
 */
#include "folderlib/dates/parsers/heif_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "folderlib/dates/parsers/format_test_bytes.h"

namespace kel::folderlib::parsers {
namespace {

using namespace testing;

// An entry of iinf together with the bytes iloc points at. The id is written to infe in 2 bytes,
// so it must stay below 65536 even for iloc version 2, which has room for 4.
struct Item {
  std::uint32_t id = 1;
  std::string type;  // "Exif", "mime", "hvc1"
  std::string payload;
  std::string contentType;  // for mime items
};

// The defaults give a version 1 iloc with absolute offsets and one extent, so a test sets only
// what it varies. Version 0 has no construction method field, so inIdat needs version 1 or 2.
struct HeifLayout {
  int ilocVersion = 1;
  bool inIdat = false;      // construction method 1: the data sits in the meta box's idat
  bool baseOffset = false;  // the item's place is its base offset, the extent offset 0
  // Use 1 or 2: metaBox writes this number as the extent count, but for anything other than 1 it
  // writes exactly two extents.
  int extents = 1;
  std::vector<Item> items;
};

std::string exifItem(const std::string& tiff) {
  // The leading 4 bytes tell how far past themselves the TIFF header lies: 6, the length of "Exif"
  // and its two NULs. The explicit length keeps those NULs, at which a plain literal would end.
  return be(6, 4) + std::string("Exif\0\0", 6) + tiff;
}

// `mimeText`, when given, is stored as the name and content type of the mime items, in place of
// an empty name and their contentType.
std::string metaBox(const HeifLayout& layout, std::uint64_t dataStart,
                    const std::optional<std::string>& mimeText) {
  std::string infos;
  for (const auto& item : layout.items) {
    // A version 2 infe starts with the item id, a protection index (0, not protected) and the
    // four-character type.
    std::string content = be(item.id, 2) + be(0, 2) + item.type;
    if (item.type == "mime" && mimeText) {
      content += *mimeText;
    } else {
      // An empty name is still stored as its NUL; without it the reader would take the content
      // type for the name.
      content += std::string("\0", 1);
      if (item.type == "mime") content += item.contentType + std::string("\0", 1);
    }
    infos += fullBox("infe", 2, content);
  }
  const int v = layout.ilocVersion;
  // The size nibbles come first: 0x44 makes offsets and lengths 4 bytes each, 0x40 makes base
  // offsets 4 bytes and leaves out the extent index. The fields written below must keep these
  // widths.
  std::string locations = be(0x44, 1) + be(0x40, 1) + be(layout.items.size(), v < 2 ? 2 : 4);
  std::string data;
  for (const auto& item : layout.items) {
    const std::uint64_t start = dataStart + data.size();
    locations += be(item.id, v < 2 ? 2 : 4);
    if (v > 0) locations += be(layout.inIdat ? 1 : 0, 2);
    locations += be(0, 2) + be(layout.baseOffset ? start : 0, 4) + be(layout.extents, 2);
    // The base offset and the extent offset are added up, so the place goes into one of them and
    // the other is 0.
    const std::uint64_t extentStart = layout.baseOffset ? 0 : start;
    if (layout.extents == 1) {
      locations += be(extentStart, 4) + be(item.payload.size(), 4);
    } else {
      // The second extent takes the remainder, so odd sizes lose nothing: 101 bytes become 50 and
      // 51.
      const auto half = item.payload.size() / 2;
      locations += be(extentStart, 4) + be(half, 4) + be(extentStart + half, 4) +
                   be(item.payload.size() - half, 4);
    }
    data += item.payload;
  }
  std::string children = fullBox("hdlr", 0, be(0, 4) + "pict" + std::string(13, '\0')) +
                         fullBox("iinf", 0, be(layout.items.size(), 2) + infos) +
                         fullBox("iloc", v, locations.substr(0));
  if (layout.inIdat) children += box("idat", data);
  return fullBox("meta", 0, children);
}

std::string heif(const HeifLayout& layout,
                 const std::optional<std::string>& mimeText = std::nullopt) {
  const std::string ftyp = box("ftyp", "heic" + be(0, 4) + "mif1heic");
  // The payloads follow meta (in mdat) or sit in idat; measure meta first, then place them.
  const auto metaSize = metaBox(layout, 0, mimeText).size();
  // Offsets into idat count from its content, so they start at 0. In the file the payloads come
  // after ftyp, meta and the 8 bytes of the mdat header. Measuring meta with a start of 0 gives
  // its final size because each offset takes 4 bytes whatever its value.
  const std::uint64_t dataStart = layout.inIdat ? 0 : ftyp.size() + metaSize + 8;
  std::string data;
  for (const auto& item : layout.items) data += item.payload;
  std::string file = ftyp + metaBox(layout, dataStart, mimeText);
  if (!layout.inIdat) file += box("mdat", data);
  return file;
}

const std::string kTiff = exifTiff("2021:04:11 15:47:53", "054", "-05:00");
// The time stays as the tag has it, beside its zone; it is not converted to UTC. The sub-seconds
// "054" become the milliseconds.
const std::string kFound = "found 2021-04-11 15:47:53.054 -05:00";

// The image item comes first, so the reader has to pass over another item, in iinf as well as in
// iloc, to reach the Exif one.
HeifLayout withExif(int ilocVersion, bool inIdat, bool baseOffset) {
  return {ilocVersion,
          inIdat,
          baseOffset,
          1,
          {{1, "hvc1", "image", ""}, {2, "Exif", exifItem(kTiff), ""}}};
}

TEST(HeifDate, FollowsItemLocationsToTheExifItem) {
  struct Case {
    const char* name;
    HeifLayout layout;
  };
  const Case cases[] = {
      {"iloc v0", withExif(0, false, false)}, {"iloc v1", withExif(1, false, false)},
      {"iloc v2", withExif(2, false, false)}, {"base offset", withExif(1, false, true)},
      {"in idat", withExif(1, true, false)},  {"in idat with base offset", withExif(2, true, true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::heif, heif(c.layout))), kFound) << c.name;
  }
}

TEST(HeifDate, XmpItemCountsOnlyWithoutExifDates) {
  const std::string xmpWithDate = xmpPacket("xmp:CreateDate=\"2019-05-04T06:51:47+02:00\">");
  // A modification date is no capture date, so this packet must count as one without a date.
  const std::string xmpWithoutDate = xmpPacket("xmp:ModifyDate=\"2019-05-04T06:51:47+02:00\">");
  const Item exifDated{2, "Exif", exifItem(kTiff), ""};
  const Item exifUndated{2, "Exif", exifItem(exifTiff("")), ""};
  const Item xmpDated{3, "mime", xmpWithDate, "application/rdf+xml"};
  const Item xmpUndated{3, "mime", xmpWithoutDate, "application/rdf+xml"};
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::string expected;
  };
  const Case cases[] = {
      {"image only", {{1, "hvc1", "image", ""}}, "none"},
      {"Exif without dates", {exifUndated}, "none"},
      {"Exif wins over XMP", {exifDated, xmpDated}, kFound},
      {"XMP when Exif has no date",
       {exifUndated, xmpDated},
       "found 2019-05-04 06:51:47.000 +02:00"},
      {"XMP alone", {xmpDated}, "found 2019-05-04 06:51:47.000 +02:00"},
      {"neither has a date", {exifUndated, xmpUndated}, "none"},
      {"other mime content", {exifUndated, {3, "mime", xmpWithDate, "text/plain"}}, "none"},
  };
  for (const auto& c : cases) {
    HeifLayout layout;
    layout.items = c.items;
    EXPECT_EQ(describe(readBytes(DateFormat::heif, heif(layout))), c.expected) << c.name;
  }
}

TEST(HeifDate, UnusualOrBrokenFilesAreUndetermined) {
  auto twoExtents = withExif(1, false, false);
  twoExtents.extents = 2;
  const std::string good = heif(withExif(1, false, false));
  // The Exif item's extent offset, pointed past the end of the file.
  std::string pastEnd = good;
  // The type in the last infe, its empty name and the first zero byte of the iloc box size also
  // spell this pattern, so the search runs from the end to hit the payload. The item starts 4
  // bytes earlier, with its offset field.
  const auto exifAt = pastEnd.rfind(std::string("Exif\0\0", 6)) - 4;
  // Without a base offset the extent holds the absolute position, so these 4 bytes can be found in
  // iloc by their value.
  const auto offsetField = pastEnd.find(be(exifAt, 4));
  ASSERT_NE(offsetField, std::string::npos);
  pastEnd.replace(offsetField, 4, be(pastEnd.size(), 4));
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The Exif payload is the last thing in the file, so dropping 20 bytes leaves iloc promising
  // more than there is.
  const Case cases[] = {
      {"two extents", heif(twoExtents)},
      {"extent past the end", pastEnd},
      {"no ftyp", good.substr(box("ftyp", "heic" + be(0, 4) + "mif1heic").size())},
      {"no meta", box("ftyp", "heic") + box("mdat", "x")},
      {"cut in the Exif item", good.substr(0, good.size() - 20)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::heif, c.bytes)), "undetermined") << c.name;
  }
}

// Image sequences (brands msf1, avis) carry their frames as a movie, whose header may be the only
// date there is.
TEST(HeifDate, ReadsTheMovieHeaderOfAnImageSequenceWithoutAnItemDate) {
  // Seconds from 1904 to 1970: 66 years with 17 leap days make 24107 days of 86400 seconds. Added
  // to the time below this gives 3778245302, which still fits the 32-bit field of a version 0
  // mvhd.
  constexpr std::uint64_t k1904To1970 = 2082844800;
  // 2023-09-22 16:35:02 UTC.
  const std::string moov = box("moov", mvhd(0, 1695400502 + k1904To1970));
  const std::string movieFound = "found 2023-09-22 16:35:02.000 +00:00";
  const std::string avis = box("ftyp", "avis" + be(0, 4) + "avifmsf1");
  // Here msf1 stands only among the compatible brands, while the file above has avis as its major
  // brand.
  const std::string msf1 = box("ftyp", "hevc" + be(0, 4) + "msf1mif1");
  const std::string still = box("ftyp", "heic" + be(0, 4) + "mif1heic");
  // The items of an image, with the ftyp it starts with cut off.
  const auto items = [&](const HeifLayout& layout) { return heif(layout).substr(still.size()); };
  const std::string imageOnly = items({1, false, false, 1, {{1, "av01", "image", ""}}});
  const std::string exifDated = items(withExif(1, false, false));
  auto twoExtents = withExif(1, false, false);
  twoExtents.extents = 2;
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  // The items' offsets count from the start of the file: every ftyp here has the same size.
  ASSERT_EQ(avis.size(), still.size());
  ASSERT_EQ(msf1.size(), still.size());
  // Moving moov before the items shifts the payload away from its iloc offset, which does no harm
  // there because that layout has no Exif or XMP item to follow. A movie date does not make up for
  // broken items, and a movie without a usable date leaves the "none" the items gave.
  const Case cases[] = {
      {"AVIF sequence without Exif", avis + imageOnly + moov, movieFound},
      {"sequence without meta", msf1 + moov + box("mdat", "frames"), movieFound},
      {"movie before the items", avis + moov + imageOnly, movieFound},
      {"the Exif item first", avis + exifDated + moov, kFound},
      {"header never set", avis + imageOnly + box("moov", mvhd(0, 0)), "none"},
      {"header at the Unix epoch", avis + imageOnly + box("moov", mvhd(1, k1904To1970)), "none"},
      {"no movie", avis + imageOnly, "none"},
      {"no movie header", avis + imageOnly + box("moov", box("trak", "")), "none"},
      {"neither items nor movie", msf1 + box("mdat", "frames"), "undetermined"},
      {"broken items", avis + items(twoExtents) + moov, "undetermined"},
      // A still image's movie boxes are not read.
      {"still image", still + imageOnly + moov, "none"},
      {"still image without meta", still + moov, "undetermined"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::heif, c.file)), c.expected) << c.name;
  }
}

// An item name without its NUL runs to the end of its box, which may be as large as the file.
TEST(HeifDate, ReadsItemNamesOnlyAsFarAsANameCanGo) {
  const std::string xmp = xmpPacket("exif:DateTimeOriginal=\"2019-05-04T06:51:47\"");
  // 8 MiB, far over the limit checked below, so a reader that searched for the NUL to the end of
  // the box would fail the test.
  const std::string hugeName(8 << 20, 'n');
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string storedText;
    std::string expected;
  };
  const Case cases[] = {
      {"a long name", std::string(300, 'n') + nul + "application/rdf+xml" + nul,
       "found 2019-05-04 06:51:47.000"},
      {"a name without its NUL", hugeName, "none"},
      {"a content type without its NUL", nul + hugeName, "none"},
  };
  for (const auto& c : cases) {
    const std::string file =
        heif({1, false, false, 1, {{1, "hvc1", "image", ""}, {3, "mime", xmp, ""}}}, c.storedText);
    WatchedBytes bytes(file);
    EXPECT_EQ(describe(readHeifDate(bytes)), c.expected) << c.name;
    // The date alone would not show an overlong search, so the bytes fetched are counted too.
    EXPECT_LT(bytes.bytesRead(), 64u * 1024) << c.name;
  }
}

}  // namespace
}  // namespace kel::folderlib::parsers
