/*
 * Builds small ASF files in memory and compares the reader's answer, written out as text, with the
 * expected text. The helpers nest: fileProperties fills an object, object adds the GUID and size,
 * and asf puts the file header in front.
 */
#include "folderlib/dates/parsers/asf_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folderlib/dates/parsers/format_test_bytes.h"

namespace kel::folderlib::parsers {
namespace {

using namespace testing;

// The length is given because the GUID holds zero bytes, at which a string made from the bare
// literal would end.
const std::string kHeaderGuid("\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c",
                              16);
const std::string kFilePropertiesGuid(
    "\xa1\xdc\xab\x8c\x47\xa9\xcf\x11\x8e\xe4\x00\xc0\x0c\x20\x53\x65", 16);
const std::string kOtherGuid(16, '\x5a');
// 2010-02-03 21:17:48 UTC as a FILETIME.
constexpr std::uint64_t kCreated = 1265231868ull * 10000000ull + 116444736000000000ull;

// The stored size counts the 16-byte GUID and the 8-byte size field too, so "xyz" gives 27.
std::string object(const std::string& guid, const std::string& content) {
  return guid + le(content.size() + 24, 8) + content;
}

// The order matters: 16 bytes of id and 8 of file size come before the creation date, then 32
// bytes before the flags. The whole object takes 104 bytes.
std::string fileProperties(std::uint64_t created, std::uint32_t flags) {
  return object(kFilePropertiesGuid, std::string(16, '\x11') + le(5000, 8) + le(created, 8) +
                                         le(3, 8) + le(0, 8) + le(0, 8) + le(0, 8) + le(flags, 4) +
                                         le(512, 4) + le(512, 4) + le(1000, 4));
}

// The header size includes its own 30 bytes (16 + 8 + 4 + 2). The 50 zeros at the end lie outside
// it.
std::string asf(const std::vector<std::string>& objects) {
  std::string content;
  for (const auto& o : objects) content += o;
  return kHeaderGuid + le(content.size() + 30, 8) + le(objects.size(), 4) + "\x01\x02" + content +
         std::string(50, '\0');
}

TEST(AsfDate, ReadsTheFilePropertiesCreationDate) {
  // The File Properties object ends at byte 161 (30 + 27 + 104) of 635. Cutting 300 bytes leaves
  // 335, so the cut falls in the last object and the date is still whole.
  const std::string whole = asf({object(kOtherGuid, "xyz"), fileProperties(kCreated, 2),
                                 object(kOtherGuid, std::string(400, 'p'))});
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  // Flags of 2 leave the broadcast bit clear and 1 sets it. 1728000000000 is 172800 seconds in 100
  // ns steps, far enough from 1601 to count as a date.
  const Case cases[] = {
      {"after another object", whole, "found 2010-02-03 21:17:48.000 +00:00"},
      {"header cut after it", whole.substr(0, whole.size() - 300),
       "found 2010-02-03 21:17:48.000 +00:00"},
      {"unset", asf({fileProperties(0, 2)}), "none"},
      // A filler next to the 1601 epoch, and one past year 9999.
      {"next to the epoch", asf({fileProperties(1, 2)}), "none"},
      {"past 9999", asf({fileProperties(~std::uint64_t{0}, 2)}), "none"},
      {"two days after the epoch", asf({fileProperties(1728000000000, 2)}),
       "found 1601-01-03 00:00:00.000 +00:00"},
      {"broadcast", asf({fileProperties(kCreated, 1)}), "none"},
      {"no File Properties", asf({object(kOtherGuid, "xyz")}), "undetermined"},
      {"object overruns the header",
       kHeaderGuid + le(60, 8) + le(1, 4) + "\x01\x02" + kOtherGuid + le(500, 8), "undetermined"},
      {"not ASF", std::string(kOtherGuid) + std::string(100, '\0'), "undetermined"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readBytes(DateFormat::asf, c.file)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kel::folderlib::parsers
