#include "folderlib/dates/parsers/xmp_dates.h"

#include <gtest/gtest.h>

#include <string>

#include "folderlib/dates/parsers/format_test_bytes.h"

namespace kel::folderlib::parsers {
namespace {

using namespace testing;
using namespace std::chrono;

std::string dateIn(const std::string& properties) {
  const auto wall = xmpCaptureDate(xmpPacket(properties));
  return wall ? describe(FormatDate::found(*wall)) : "none";
}

TEST(XmpCaptureDate, TakesTheFirstDatePropertyInTheFullReadersOrder) {
  struct Case {
    const char* properties;
    const char* expected;
  };
  const Case cases[] = {
      {"xmp:CreateDate=\"2019-05-04T06:51:47+02:00\">", "found 2019-05-04 06:51:47.000 +02:00"},
      {"xmp:CreateDate = '2019-05-04T06:51:47.25'>", "found 2019-05-04 06:51:47.250"},
      {"><exif:DateTimeOriginal>2019-05-04T06:51:47Z</exif:DateTimeOriginal>",
       "found 2019-05-04 06:51:47.000 +00:00"},
      {"xmp:CreateDate=\"2001-01-01T00:00:00\" photoshop:DateCreated=\"2002-02-02T00:00:00\">",
       "found 2002-02-02 00:00:00.000"},
      {"photoshop:DateCreated=\"2002-02-02T00:00:00\" "
       "exif:DateTimeOriginal=\"2003-03-03T00:00:00\">",
       "found 2003-03-03 00:00:00.000"},
      {"exif:DateTimeOriginal=\"soon\" xmp:CreateDate=\"2001-01-01T10:00:00\">",
       "found 2001-01-01 10:00:00.000"},
      {"xmp:CreateDateOld=\"2001-01-01T10:00:00\" myxmp:CreateDate=\"2001-01-01T10:00:00\">",
       "none"},
      {"xmp:ModifyDate=\"2001-01-01T10:00:00\">", "none"},
      {"xmp:CreateDate=\"2001-01-01T10:00:00>", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(dateIn(c.properties), c.expected) << c.properties;
}

// "2020-01-01 12:00:00.000 +02:00", without the offset when the value has none, or "none".
std::string text(const std::optional<WallTime>& wall) {
  return wall ? describe(FormatDate::found(*wall)).substr(std::string_view("found ").size())
              : "none";
}

// A packet as editors write it, with `properties` inside its rdf:Description (attributes
// first, then `body`).
std::string packet(const std::string& attributes, const std::string& body = "") {
  return "<?xpacket begin='\xef\xbb\xbf' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
         "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n    " +
         attributes + ">\n" + body +
         "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
}

TEST(XmpCaptureDate, ReadsTheCaptureDateInAttributeAndElementForms) {
  const struct {
    std::string xmp;
    const char* expected;
  } cases[] = {
      {packet("exif:DateTimeOriginal=\"2019-05-04T06:51:47+02:00\""),
       "2019-05-04 06:51:47.000 +02:00"},
      {packet("exif:DateTimeOriginal='2019-05-04T06:51:47.25'"), "2019-05-04 06:51:47.250"},
      {packet("", "<exif:DateTimeOriginal>2021-04-11T15:47:53-05:00</exif:DateTimeOriginal>\n"),
       "2021-04-11 15:47:53.000 -05:00"},
      {packet("", "<exif:DateTimeOriginal>\n 2021-04-11T15:47:53\n</exif:DateTimeOriginal>"),
       "2021-04-11 15:47:53.000"},
      // Some raw converters write the EXIF form.
      {packet("exif:DateTimeOriginal=\"2019:06:15 10:20:30\""), "2019-06-15 10:20:30.000"},
      {packet("photoshop:DateCreated=\"2018-02-03\""), "2018-02-03 00:00:00.000"},
      {packet("xmp:CreateDate=\"2017-01-02T03:04:05Z\""), "2017-01-02 03:04:05.000 +00:00"},
      // Any prefix bound to the namespace, wherever it is declared.
      {"<r xmlns:e='http://ns.adobe.com/exif/1.0/'><d e:DateTimeOriginal='2016-07-08T09:10:11'/>"
       "</r>",
       "2016-07-08 09:10:11.000"},
      // Usual prefixes need no declaration.
      {"<d exif:DateTimeOriginal=\"2015-01-01T01:01:01\"/>", "2015-01-01 01:01:01.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(xmpCaptureDate(c.xmp)), c.expected) << c.xmp;
}

TEST(XmpCaptureDate, PrefersTheOriginalDateOverCreationDates) {
  const struct {
    std::string xmp;
    const char* expected;
  } cases[] = {
      {packet(
           "xmp:CreateDate=\"2020-01-03T00:00:00\" photoshop:DateCreated=\"2020-01-02T00:00:00\" "
           "exif:DateTimeOriginal=\"2020-01-01T00:00:00\""),
       "2020-01-01 00:00:00.000"},
      {packet("xmp:CreateDate=\"2020-01-03T00:00:00\"",
              "<photoshop:DateCreated>2020-01-02T00:00:00</photoshop:DateCreated>"),
       "2020-01-02 00:00:00.000"},
      // An unreadable value gives way to the next property.
      {packet("exif:DateTimeOriginal=\"unknown\" xmp:CreateDate=\"2020-01-03T00:00:00\""),
       "2020-01-03 00:00:00.000"},
      {packet("xmp:ModifyDate=\"2020-01-04T00:00:00\" xmp:MetadataDate=\"2020-01-05T00:00:00\""),
       "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(xmpCaptureDate(c.xmp)), c.expected) << c.xmp;
}

TEST(XmpCaptureDate, IsNotFooledByLookAlikes) {
  for (const std::string& xmp : std::vector<std::string>{
           // Inside a comment, a processing instruction, or another attribute's value.
           packet("", "<!-- exif:DateTimeOriginal=\"2020-01-01T00:00:00\" -->"),
           packet("", "<?pi exif:DateTimeOriginal=\"2020-01-01T00:00:00\"?>"),
           packet("dc:description=\"exif:DateTimeOriginal='2020-01-01T00:00:00'\""),
           // Another namespace's property of the same name.
           "<r xmlns:exif='http://example.com/other/'><d "
           "exif:DateTimeOriginal='2020-01-01T00:00:00'"
           "/></r>",
           "<r xmlns:x='http://example.com/'><x:CreateDate>2020-01-01T00:00:00</x:CreateDate></r>",
           // Unprefixed names, and a bare date in text.
           "<d DateTimeOriginal='2020-01-01T00:00:00'/>",
           "2020-01-01T00:00:00",
           "",
       }) {
    EXPECT_EQ(text(xmpCaptureDate(xmp)), "none") << xmp;
  }
}

TEST(XmpCaptureDate, ACutPacketGivesWhatCameBeforeTheCut) {
  const std::string whole = packet("exif:DateTimeOriginal=\"2019-05-04T06:51:47\"");
  const auto cut = whole.find("06:51");
  EXPECT_EQ(text(xmpCaptureDate(whole.substr(0, cut))), "none");
  EXPECT_EQ(text(xmpCaptureDate(whole.substr(0, whole.find("</rdf:Description>")))),
            "2019-05-04 06:51:47.000");
  // Every cut ends cleanly, whatever it cuts through.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    const auto wall = xmpCaptureDate(std::string_view(whole).substr(0, length));
    if (wall) {
      EXPECT_EQ(text(wall), "2019-05-04 06:51:47.000") << length;
    }
  }
}

// The shape of a hostile sidecar: thousands of bindings and thousands of date properties under
// prefixes bound nowhere. Each property is judged by its prefix's last binding.
TEST(XmpCaptureDate, JudgesEveryPropertyByItsPrefixsLastBindingAmongMany) {
  std::string attributes;
  for (int i = 0; i < 20000; ++i) {
    attributes +=
        " xmlns:n" + std::to_string(i) + "='http://example.com/" + std::to_string(i) + "/'";
  }
  for (int i = 0; i < 20000; ++i) {
    attributes += " u" + std::to_string(i) + ":DateTimeOriginal='2001-01-01T00:00:00'";
  }
  // n7 is rebound to the EXIF namespace after its first binding: that one counts.
  const std::string rebound = attributes + " n7:DateTimeOriginal='2019-05-04T06:51:47'" +
                              " xmlns:n7='http://ns.adobe.com/exif/1.0/'";
  EXPECT_EQ(text(xmpCaptureDate(packet(rebound))), "2019-05-04 06:51:47.000");
  // Rebound away from it, the same property is someone else's.
  const std::string away = attributes + " xmlns:exif='http://example.com/not-exif/'" +
                           " exif:DateTimeOriginal='2019-05-04T06:51:47'";
  EXPECT_EQ(text(xmpCaptureDate("<d" + away + "/>")), "none");
}

}  // namespace
}  // namespace kel::folderlib::parsers
