/*
 * Checks the bounded EXIF reader on files built in memory, where a defect can be put exactly where
 * it is wanted. A TiffLayout describes a structure, tiffBytes turns it into bytes, and exifSegment
 * and jpegBytes wrap those into a JPEG; the table in cases() pairs such files with the answer each
 * must give. The tests after it cover the text of the six fields, the limit on the prefix, reading
 * from disk in blocks with and without a known size, and a TIFF structure whose IFD0 is itself the
 * Exif IFD.
 */
#include "folderlib/dates/parsers/exif_date_tags.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <string>

#include "folderlib/dates/parsers/exif_test_files.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::folderlib::parsers {
namespace {

using testing::Bytes;
using testing::entry;
using testing::exifLayout;
using testing::exifSegment;
using testing::jpegBytes;
using testing::kLong;
using testing::kUndefined;
using testing::segment;
using testing::tiffBytes;
using testing::TiffEntry;
using testing::TiffLayout;
using testing::with;
using testing::xmpSegment;

constexpr const char* kDate = "2021:04:11 15:47:53";

// The original and digitized texts differ in each pair, so a tag stored in the wrong field shows
// up as a wrong text.
TiffLayout allSixTags(bool bigEndian = false) {
  auto layout = exifLayout({entry(0x9003, kDate), entry(0x9004, "2021:04:11 15:47:54"),
                            entry(0x9011, "-05:00"), entry(0x9012, "+01:00"), entry(0x9291, "054"),
                            entry(0x9292, "7")});
  layout.bigEndian = bigEndian;
  return layout;
}

TiffLayout originalOnly() { return exifLayout({entry(0x9003, kDate)}); }

Bytes jpegWithExif(const TiffLayout& layout) { return jpegBytes({exifSegment(tiffBytes(layout))}); }

Bytes truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// A JPEG with the Exif APP1 followed by a table cut short before the scan.
Bytes cutInTable(const Bytes& tiff) {
  // The Exif segment stays whole, but the table's length now runs past the data. readJpeg then
  // leaves its loop without having reached the scan and sets otherDateSources, since a later
  // segment could hold XMP.
  const Bytes bytes = jpegBytes({exifSegment(tiff), segment(0xdb, "", 64)});
  return truncated(bytes, bytes.size() - 40);
}

Bytes inserted(Bytes bytes, std::size_t at, std::initializer_list<std::byte> extra) {
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), extra);
  return bytes;
}

// What kind of answer a read gives.
enum class Kind { found, none, undetermined };

Kind kindOf(const DateAnswer<ExifDateTags>& answer) {
  return answer.hasDate() ? Kind::found : answer.isNone() ? Kind::none : Kind::undetermined;
}

// One file of the table with its expected answer. otherDateSources is compared only when the
// outcome is found, because the other two answers carry no tags.
struct Case {
  std::string name;
  Bytes bytes;
  Kind outcome;
  bool otherDateSources;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure,
// where it would otherwise dump the bytes of the object.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// `found` cases all store kDate as DateTimeOriginal, except where it is absent.
Case found(std::string name, Bytes bytes, bool otherDateSources = false) {
  return {std::move(name), std::move(bytes), Kind::found, otherDateSources};
}
Case none(std::string name, Bytes bytes) {
  return {std::move(name), std::move(bytes), Kind::none, false};
}
Case undetermined(std::string name, Bytes bytes) {
  return {std::move(name), std::move(bytes), Kind::undetermined, false};
}

std::vector<Case> cases() {
  const Bytes exifApp1 = jpegWithExif(originalOnly());
  // The 14 payload bytes, 2 for the marker and 2 for the length make the 18 bytes on which the
  // stray byte case bases its position.
  const auto app0 = segment(0xe0, std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  // A sub-second tag alone is a well-formed Exif IFD, but conclude() does not count it as a date.
  const auto noDates = exifLayout({entry(0x9291, "12")});
  // One such segment still fits the 16-bit length field, and two of them, over 120000 bytes, push
  // whatever follows past the 65536 bytes of the prefix.
  const auto big60k = segment(0xe2, "ICC_PROFILE", 60000);
  // In little-endian order this magic gives the header IIU and a zero byte, which readExifDateTags
  // takes for an RW2. In big-endian order the header matches none of those it knows.
  const auto rw2 = [](TiffLayout layout) {
    layout.magic = 0x55;
    return layout;
  };
  const auto mutated = [](auto change) { return with(originalOnly(), change); };
  const auto xmp = [](std::string_view packet) {
    // The length of 29 takes in the literal's closing NUL, which belongs to the signature. With 28
    // the packet would not be recognised and would only set otherDateSources.
    return segment(0xe1, std::string("http://ns.adobe.com/xap/1.0/", 29) + std::string(packet));
  };
  const auto xmpDates =
      xmp("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
          "xmp:CreateDate=\"2011-07-19T11:36:38\"/></rdf:RDF></x:xmpmeta>");
  // Changes the one date entry itself, such as its type, count or offset, where mutated changes
  // the layout around it.
  const auto badDate = [](auto change) {
    return jpegWithExif(exifLayout({with(entry(0x9003, kDate), change)}));
  };

  // An undetermined outcome comes about in one of two ways: the reader refuses the file as
  // malformed or unusual, or it gets through but has no EXIF date while otherDateSources is set.
  return {
      found("all six tags, little-endian JPEG", jpegWithExif(allSixTags())),
      found("all six tags, big-endian JPEG", jpegWithExif(allSixTags(true))),
      found("big-endian TIFF file", tiffBytes(allSixTags(true))),
      found("little-endian TIFF file", tiffBytes(originalOnly())),
      found("Exif APP1 after APP0, APP2, APP13 and COM",
            jpegBytes({app0, segment(0xe2, "ICC_PROFILE", 300), segment(0xed, "Photoshop 3.0", 80),
                       segment(0xfe, "comment"), exifSegment(tiffBytes(originalOnly()))})),
      found("fill bytes before a marker",
            inserted(exifApp1, 2, {std::byte{0xff}, std::byte{0xff}})),
      found("only DateTimeDigitized", jpegWithExif(exifLayout({entry(0x9004, kDate)}))),
      none("JFIF without Exif", jpegBytes({app0})),
      none("Exif IFD without dates", jpegWithExif(noDates)),
      none("no Exif IFD", jpegWithExif(with(TiffLayout{},
                                            [](TiffLayout& l) {
                                              // Tag 0x0132 is not one that readTiff looks for in
                                              // IFD0, so a date text there neither counts as a
                                              // date nor sets otherDateSources.
                                              l.ifd0 = {entry(0x0132, kDate)};
                                              l.withExifIfd = false;
                                            }))),
      none("XMP without dates", jpegBytes({app0, xmpSegment()})),
      found("XMP after the Exif date",
            jpegBytes({exifSegment(tiffBytes(originalOnly())), xmpSegment()})),
      found("XMP date without an Exif date", jpegBytes({app0, xmpDates})),
      undetermined("XMP date beside an IFD0 date",
                   jpegBytes({exifSegment(tiffBytes(mutated([](TiffLayout& l) {
                                // The IFD0 date sets otherDateSources, and an XMP date settles the
                                // answer on its own only while that flag is clear.
                                l.ifd0 = {entry(0x9003, kDate)};
                                l.withExifIfd = false;
                              }))),
                              xmpDates})),
      undetermined("XMP date property that does not parse",
                   jpegBytes({xmp("<x:xmpmeta xmp:CreateDate=\"yesterday\"/>")})),
      undetermined("XMP date under an unbound prefix",
                   jpegBytes({xmp("<x:xmpmeta e:DateTimeOriginal=\"2020-01-02T03:04:05\"/>")})),
      undetermined("second XMP packet", jpegBytes({xmpSegment(), xmpDates})),
      undetermined("extended XMP",
                   jpegBytes({xmpDates, segment(0xe1, "http://ns.adobe.com/xmp/extension/")})),
      undetermined("unknown APP1 without an Exif date", jpegBytes({segment(0xe1, "MMXMP")})),
      found("XMP packet in IFD0",
            tiffBytes(mutated([](TiffLayout& l) { l.ifd0 = {entry(0x02bc, "<x:xmpmeta/>", 1)}; })),
            true),
      found("DateTimeOriginal in IFD0 and Exif IFD", tiffBytes(mutated([](TiffLayout& l) {
              // This date differs from kDate, so the text check proves that the one returned came
              // from the Exif IFD.
              l.ifd0 = {entry(0x9003, "2001:01:01 00:00:00")};
            })),
            true),
      undetermined("DateTimeOriginal in IFD0 only", tiffBytes(mutated([](TiffLayout& l) {
                     // readTiff notes that IFD0 has this tag but does not keep its text, so there
                     // is no date to return and none would be untrue.
                     l.ifd0 = {entry(0x9003, kDate)};
                     l.withExifIfd = false;
                   }))),
      found("text without NUL", badDate([](TiffEntry& e) { e.nulTerminated = false; })),
      found("text cut at its first NUL",
            badDate([](TiffEntry& e) { e.text += std::string(1, '\0') + "junk"; })),
      undetermined("text longer than the reader keeps",
                   badDate([](TiffEntry& e) { e.text = std::string(40, '1'); })),
      undetermined("file cut inside the Exif APP1", truncated(exifApp1, 40)),
      undetermined("file cut inside the Exif values", truncated(tiffBytes(originalOnly()), 50)),
      found("file cut after the Exif APP1, date found", cutInTable(tiffBytes(originalOnly())),
            true),
      undetermined("file cut after an Exif APP1 without dates", cutInTable(tiffBytes(noDates))),
      undetermined("only SOI", truncated(exifApp1, 2)),
      undetermined("empty", {}),
      undetermined("Exif IFD pointer loops to IFD0",
                   tiffBytes(mutated([](TiffLayout& l) { l.exifPointer = 8; }))),
      // IFD0 at 8 holds two entries, so the Exif IFD starts at 8 + 2 + 24 + 4.
      undetermined("Exif IFD shared with a SubIFD", tiffBytes(mutated([](TiffLayout& l) {
                     // A single LONG fits the entry's 4-byte value field, so 38 is the SubIFD
                     // pointer itself. It equals the Exif IFD's offset, which readTiff refuses.
                     l.ifd0 = {entry(0x014a, "", kLong, 1, 38)};
                   }))),
      undetermined("Exif IFD pointer out of range",
                   jpegWithExif(mutated([](TiffLayout& l) { l.exifPointer = 0xfffffff0; }))),
      undetermined("huge IFD entry count",
                   jpegWithExif(mutated([](TiffLayout& l) { l.exifEntryCount = 0xffff; }))),
      undetermined("more IFD entries than a full reader reads", jpegWithExif([] {
                     // These and the date make 300 entries, above the limit of 256 in ifdAt. The
                     // date comes last, so a reader that merely stopped at the limit would wrongly
                     // answer none.
                     std::vector<TiffEntry> entries(299, entry(0x0001, "", 3, 1, 0));
                     entries.push_back(entry(0x9003, kDate));
                     return exifLayout(entries);
                   }())),
      undetermined("huge value count", badDate([](TiffEntry& e) { e.count = 0xffffffff; })),
      undetermined("value offset out of range",
                   badDate([](TiffEntry& e) { e.offset = 0xfffffff0; })),
      undetermined("date stored as UNDEFINED", badDate([](TiffEntry& e) { e.type = kUndefined; })),
      undetermined("duplicate DateTimeOriginal",
                   jpegWithExif(exifLayout({entry(0x9003, kDate), entry(0x9003, kDate)}))),
      undetermined("second Exif APP1", jpegBytes({exifSegment(tiffBytes(originalOnly())),
                                                  exifSegment(tiffBytes(originalOnly()))})),
      // SOI and the 18-byte APP0 end at 20.
      undetermined(
          "stray byte between segments",
          inserted(jpegBytes({app0, exifSegment(tiffBytes(originalOnly()))}), 20, {std::byte{0}})),
      undetermined("bad TIFF magic", jpegWithExif(mutated([](TiffLayout& l) { l.magic = 43; }))),
      undetermined("Exif APP1 past the prefix",
                   jpegBytes({big60k, big60k, exifSegment(tiffBytes(originalOnly()))})),
      undetermined("Exif IFD past the prefix",
                   tiffBytes(mutated([](TiffLayout& l) { l.paddingBeforeExif = 70000; }))),
      undetermined(
          "Exif IFD straddling the end of the prefix",
          tiffBytes(mutated([](TiffLayout& l) { l.paddingBeforeExif = kExifPrefixBytes - 60; }))),
      found("RW2 with date, sub-seconds and offset", tiffBytes(rw2(allSixTags())), true),
      undetermined("RW2 with the date alone", tiffBytes(rw2(originalOnly()))),
      undetermined("big-endian RW2 header", tiffBytes(rw2(allSixTags(true)))),
      undetermined("PNG", segment(0, "\x89PNG\r\n\x1a\n").payload),
  };
}

class ExifDateTagsCase : public ::testing::TestWithParam<Case> {};

TEST_P(ExifDateTagsCase, GivesOutcomeAndTexts) {
  const Case& c = GetParam();
  const auto answer = readExifDateTags(c.bytes);
  EXPECT_EQ(kindOf(answer), c.outcome);
  // A failed EXPECT_EQ does not end the test, so hasDate() is asked again before date() is used.
  if (c.outcome == Kind::found && answer.hasDate()) {
    const ExifDateTags& tags = answer.date();
    EXPECT_EQ(tags.otherDateSources, c.otherDateSources);
    // Some found cases have only DateTimeDigitized or an XMP date, and for those there is no
    // original text to compare.
    if (tags.dateTimeOriginal.present) {
      EXPECT_EQ(tags.dateTimeOriginal.text(), kDate);
    }
    // Sub-second and offset texts cannot make an answer found without one of these three dates.
    EXPECT_TRUE(tags.dateTimeOriginal.present || tags.dateTimeDigitized.present ||
                tags.xmpDate.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExifDateTagsCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           // GoogleTest does not accept spaces or punctuation in test names, so
                           // only letters and digits are kept: "only SOI" becomes onlySOI. Two
                           // cases whose names differ only in what is dropped would collide.
                           std::string name;
                           for (const char c : info.param.name) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can have.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// Covers both places a value can lie, in both byte orders. The sub-second texts take at most four
// bytes with their NUL and sit inside the entry, while the dates and offsets are longer and are
// reached through an offset.
TEST(ExifDateTags, ReadsEachOfTheSixTagsIntoItsField) {
  for (const bool bigEndian : {false, true}) {
    const auto answer = readExifDateTags(jpegWithExif(allSixTags(bigEndian)));
    ASSERT_TRUE(answer.hasDate());
    const ExifDateTags& tags = answer.date();
    EXPECT_FALSE(tags.otherDateSources);
    EXPECT_EQ(tags.dateTimeOriginal.text(), kDate);
    EXPECT_EQ(tags.dateTimeDigitized.text(), "2021:04:11 15:47:54");
    EXPECT_EQ(tags.offsetTimeOriginal.text(), "-05:00");
    EXPECT_EQ(tags.offsetTimeDigitized.text(), "+01:00");
    EXPECT_EQ(tags.subSecTimeOriginal.text(), "054");
    EXPECT_EQ(tags.subSecTimeDigitized.text(), "7");
  }
}

// Presence and length are separate: a text of just a NUL has a count of one and reads as present
// with length 0. A count of zero would make readAsciiTag refuse the tag, and with it the file.
TEST(ExifDateTags, AbsentTagsAreNotPresentAndEmptyTextsAre) {
  const auto answer =
      readExifDateTags(jpegWithExif(exifLayout({entry(0x9003, kDate), entry(0x9291, "")})));
  ASSERT_TRUE(answer.hasDate());
  const ExifDateTags& tags = answer.date();
  EXPECT_TRUE(tags.subSecTimeOriginal.present);
  EXPECT_EQ(tags.subSecTimeOriginal.text(), "");
  EXPECT_FALSE(tags.offsetTimeOriginal.present);
  EXPECT_FALSE(tags.dateTimeDigitized.present);
}

TEST(ExifDateTags, ReadsOnlyThePrefixOfALongerBuffer) {
  // The Exif IFD ends 100 bytes past the prefix; the rest of the buffer is never looked at.
  auto far = originalOnly();
  far.paddingBeforeExif = kExifPrefixBytes - 60;
  const Bytes bytes = tiffBytes(far);
  // If the layout came out shorter, the structure would fit in the prefix and the checks below
  // would prove nothing.
  ASSERT_GT(bytes.size(), kExifPrefixBytes);
  // The complete structure is in this buffer, so an answer of found would mean that the reader had
  // looked past the prefix.
  EXPECT_EQ(kindOf(readExifDateTags(bytes)), Kind::undetermined);
  EXPECT_EQ(kindOf(readExifDateTags(std::span(bytes).first(kExifPrefixBytes))), Kind::undetermined);
}

using kel::testing::writeFile;

TEST(ExifDateTagsFromFile, ReadsTheFileStart) {
  kel::testing::TempDir dir;
  const auto path = dir.path() / "a.jpg";
  Bytes bytes = jpegWithExif(allSixTags());
  bytes.resize(200000);  // image data well past the prefix
  writeFile(path, bytes);
  const auto tags = readExifDateTagsFromFile(path);
  ASSERT_TRUE(tags.hasDate());
  EXPECT_EQ(tags.date().subSecTimeOriginal.text(), "054");
}

// A file is read in two steps; whatever the place of its dates, the answer is that of its whole
// prefix.
TEST(ExifDateTagsFromFile, AnswersAsTheWholePrefixWhereverTheDatesLie) {
  kel::testing::TempDir dir;
  const auto dated = exifSegment(tiffBytes(originalOnly()));
  const auto undated = exifSegment(tiffBytes(exifLayout({entry(0x9291, "12")})));
  // The first read takes 16384 bytes, so 20000 bytes of padding put the next segment in the second
  // block, and 30000 after the date put the scan there.
  const auto padding = [](std::size_t bytes) { return segment(0xe2, "ICC_PROFILE", bytes); };
  // The spaces make the packet over 3000 bytes long. After 14000 bytes of padding it starts inside
  // the first block and ends in the second, so the first pass sees only a segment that runs past
  // its data.
  const auto xmpDate = segment(0xe1, std::string("http://ns.adobe.com/xap/1.0/", 29) +
                                         "<x:xmpmeta xmp:CreateDate=\"2011-07-19T11:36:38\"/>" +
                                         std::string(3000, ' '));
  auto farTiff = originalOnly();
  // A TIFF takes the other branch of the read loop: after the first block the rest of the prefix
  // is read in one go, without parsing in between.
  farTiff.paddingBeforeExif = 20000;
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"date in the first read", jpegBytes({dated})},
      {"date past the first read", jpegBytes({padding(20000), dated})},
      {"scan past the first read", jpegBytes({dated, padding(30000)})},
      {"XMP across the first read's end", jpegBytes({undated, padding(14000), xmpDate})},
      {"no date, scan in the first read", jpegBytes({undated})},
      {"second Exif past the first read", jpegBytes({dated, padding(20000), dated})},
      {"Exif IFD past the first read", tiffBytes(farTiff)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.bytes;
    // Makes each file exactly 200000 bytes long, so that the known size passed below is the true
    // one.
    bytes.resize(std::max<std::size_t>(bytes.size(), 200000));  // image data
    const auto path = dir.path() / "a.jpg";
    writeFile(path, bytes);
    // The expected answer comes from parsing the complete prefix in memory, so the test compares
    // the two ways of reading and not a fixed outcome.
    const auto whole = readExifDateTags(std::span(bytes).first(kExifPrefixBytes));
    // Both values lead to the same limit of 65536 bytes, the first by default and the second by
    // cutting 200000 down to the buffer.
    for (const auto size : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{200000}}) {
      const auto tags = readExifDateTagsFromFile(path, size);
      EXPECT_EQ(kindOf(tags), kindOf(whole));
      // A difference in kind is already reported above; the fields can be compared only when both
      // answers have them.
      if (!tags.hasDate() || !whole.hasDate()) continue;
      EXPECT_EQ(tags.date().otherDateSources, whole.date().otherDateSources);
      EXPECT_EQ(tags.date().dateTimeOriginal.text(), whole.date().dateTimeOriginal.text());
      EXPECT_EQ(tags.date().xmpDate.has_value(), whole.date().xmpDate.has_value());
    }
  }
}

// The size the walk saw may be out of date by the time the file is read.
TEST(ExifDateTagsFromFile, KnownSizeBoundsTheRead) {
  kel::testing::TempDir dir;
  const auto path = dir.path() / "a.jpg";
  const Bytes bytes = jpegWithExif(allSixTags());
  writeFile(path, bytes);
  const std::uint64_t size = bytes.size();
  struct Case {
    std::optional<std::uint64_t> size;
    Kind outcome;
  };
  // Twenty bytes end inside the Exif segment, so the walk stops before the scan with no date read.
  // With a size of 0 nothing is read, and empty data matches no known header.
  const Case cases[] = {
      {std::nullopt, Kind::found},  {size, Kind::found},
      {size + 100000, Kind::found},  // the file shrank: read to its end
      {20, Kind::undetermined},      // it grew: only the old size is read
      {0, Kind::undetermined},
  };
  for (const auto& c : cases) {
    const auto tags = readExifDateTagsFromFile(path, c.size);
    // Without a size, the -1 is converted to the unsigned type and shows as the largest 64-bit
    // number in the message.
    EXPECT_EQ(kindOf(tags), c.outcome) << c.size.value_or(-1);
    if (c.outcome == Kind::found && tags.hasDate()) {
      EXPECT_EQ(tags.date().subSecTimeOriginal.text(), "054");
    }
  }
}

// Each file fails at a different point. The missing one cannot be opened, a directory opens for
// reading on Linux but fails on the read itself, and the empty file reads without error but gives
// no bytes to parse.
TEST(ExifDateTagsFromFile, UnreadableFilesAreUndetermined) {
  kel::testing::TempDir dir;
  EXPECT_EQ(kindOf(readExifDateTagsFromFile(dir.path() / "missing.jpg")), Kind::undetermined);
  EXPECT_EQ(kindOf(readExifDateTagsFromFile(dir.path())), Kind::undetermined);
  writeFile(dir.path() / "empty.jpg", "");
  EXPECT_EQ(kindOf(readExifDateTagsFromFile(dir.path() / "empty.jpg")), Kind::undetermined);
}

// Canon CR3 keeps its Exif IFD as the IFD0 of a TIFF structure of its own.
TEST(ExifIfdDateTags, ReadsTheDatesOfAnIfd0ThatIsTheExifIfd) {
  TiffLayout exifAsIfd0;
  // With no separate Exif IFD, the date tags sit directly in IFD0. readExifDateTags would only
  // note such a date as another source, while readExifIfdDateTags reads the entries themselves.
  exifAsIfd0.withExifIfd = false;
  exifAsIfd0.ifd0 = {entry(0x9003, kDate), entry(0x9011, "-05:00"), entry(0x9291, "054")};
  // The big-endian header checks that the byte order is taken from the data.
  exifAsIfd0.bigEndian = true;
  const Bytes tiff = tiffBytes(exifAsIfd0);
  const auto answer = readExifIfdDateTags(tiff);
  ASSERT_TRUE(answer.hasDate());
  const ExifDateTags& tags = answer.date();
  EXPECT_EQ(tags.dateTimeOriginal.text(), kDate);
  EXPECT_EQ(tags.offsetTimeOriginal.text(), "-05:00");
  EXPECT_EQ(tags.subSecTimeOriginal.text(), "054");
  // An ordinary TIFF's IFD0 holds no Exif dates; a broken one is undetermined.
  EXPECT_EQ(kindOf(readExifIfdDateTags(tiffBytes(originalOnly()))), Kind::none);
  // Twelve bytes keep the 8-byte header and the entry count of IFD0, but not its table of three
  // entries, so ifdAt refuses it.
  EXPECT_EQ(kindOf(readExifIfdDateTags(truncated(tiff, 12))), Kind::undetermined);
}

}  // namespace
}  // namespace kel::folderlib::parsers
