/*
 * Builds small X3F files in memory and checks the described answer of the reader for each. The
 * helpers nest: jpegWithExif feeds imageSection, utf16 feeds propertySection, and x3f joins the
 * finished sections, adds the directory and ends with its offset. One test covers which source
 * supplies the date, the other damages single parts of a file and expects "undetermined" rather
 * than "none".
 */
#include "folderlib/dates/parsers/x3f_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folderlib/dates/parsers/exif_test_files.h"
#include "folderlib/dates/parsers/format_test_bytes.h"

namespace kel::folderlib::parsers {
namespace {

using namespace testing;

struct Section {
  std::string type;  // "IMA2", "PROP", "CAMF"
  std::string bytes;
};

std::string jpegWithExif(const std::string& tiff) {
  const Bytes jpeg = jpegBytes(
      {exifSegment(Bytes(reinterpret_cast<const std::byte*>(tiff.data()),
                         reinterpret_cast<const std::byte*>(tiff.data() + tiff.size())))});
  return std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
}

std::string imageSection(std::uint32_t format, const std::string& data) {
  // Seven four-byte fields make the 28 bytes that the reader skips before the data.
  return "SECi" + le(0x20000, 4) + le(2, 4) + le(format, 4) + le(640, 4) + le(480, 4) + le(0, 4) +
         data;
}

std::string utf16(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += le(static_cast<unsigned char>(c), 2);
  // The zero unit ends the string; the reader needs it both to match a name and to finish a value.
  return out + le(0, 2);
}

std::string propertySection(const std::vector<std::pair<std::string, std::string>>& properties) {
  std::string entries, characters;
  for (const auto& [name, value] : properties) {
    // Offsets are in two-byte units, hence the halving. For ISO=100 followed by TIME, the names
    // start at 0 and 8 and the values at 4 and 13, terminators included.
    entries += le(characters.size() / 2, 4);
    characters += utf16(name);
    entries += le(characters.size() / 2, 4);
    characters += utf16(value);
  }
  return "SECp" + le(0x20000, 4) + le(properties.size(), 4) + le(0, 4) + le(0, 4) +
         le(characters.size() / 2, 4) + entries + characters;
}

std::string x3f(const std::vector<Section>& sections) {
  // The header is 4 + 4 + 248 = 256 bytes, so the first section starts at offset 256.
  std::string file = "FOVb" + le(0x20003, 4) + std::string(248, '\0');
  std::string directory;
  for (const auto& section : sections) {
    // The entry must be written before the bytes are appended, while the file's size is still the
    // section's offset.
    directory += le(file.size(), 4) + le(section.bytes.size(), 4) + section.type;
    file += section.bytes;
  }
  const auto directoryAt = file.size();
  file += "SECd" + le(0x20000, 4) + le(sections.size(), 4) + directory;
  return file + le(directoryAt, 4);
}

TEST(X3fDate, ReadsThePreviewExifElseTheTimeProperty) {
  const Section preview{"IMA2", imageSection(18, jpegWithExif(exifTiff("2009:11:28 13:05:20")))};
  const Section undatedPreview{"IMA2", imageSection(18, jpegWithExif(exifTiff("")))};
  // Format 30 is not the JPEG format 18, so the reader passes over this section without calling it
  // broken.
  const Section raw{"IMA2", imageSection(30, std::string(64, '\x7f'))};
  const Section time{"PROP", propertySection({{"ISO", "100"}, {"TIME", "1259413520"}})};
  struct Case {
    const char* name;
    std::vector<Section> sections;
    std::string expected;
  };
  const Case cases[] = {
      {"preview EXIF", {raw, preview, time}, "found 2009-11-28 13:05:20.000"},
      {"TIME property", {undatedPreview, time}, "found 2009-11-28 13:05:20.000"},
      {"TIME property without preview", {raw, time}, "found 2009-11-28 13:05:20.000"},
      {"no date", {undatedPreview, {"PROP", propertySection({{"ISO", "100"}})}}, "none"},
      {"TIME that is no number", {{"PROP", propertySection({{"TIME", "noon"}})}}, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::x3f, x3f(c.sections))), c.expected) << c.name;
  }
}

TEST(X3fDate, BrokenDirectoriesAndSectionsAreUndetermined) {
  const std::string good = x3f({{"PROP", propertySection({{"TIME", "1259413520"}})}});
  std::string badDirectory = good;
  // Searching from the back finds the directory's own magic, which lies behind all section bytes.
  badDirectory.replace(badDirectory.rfind("SECd"), 4, "SECx");
  struct Case {
    const char* name;
    std::string file;
  };
  // The forty zero bytes after a wrong section magic are enough for the header reads to succeed,
  // so it is the magic that fails.
  const Case cases[] = {
      {"directory past the end", good.substr(0, good.size() - 4) + le(good.size() + 10, 4)},
      {"directory magic", badDirectory},
      {"image section magic", x3f({{"IMA2", "SECz" + std::string(40, '\0')}})},
      {"property section magic", x3f({{"PROP", "SECz" + std::string(40, '\0')}})},
      {"not X3F", "FOVa" + good.substr(4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::x3f, c.file)), "undetermined") << c.name;
  }
}

}  // namespace
}  // namespace kel::folderlib::parsers
