// Names that are not UTF-8: each file lists under an id of its own, in valid UTF-8 that JSON
// tools keep, and that id exports that file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"
#include "text/utf8.h"

namespace kel::testing {
namespace {

struct NamedFile {
  std::string path;      // below the library folder, raw bytes
  std::string id;        // what list prints for it
  std::string filename;  // likewise
};

// Each file's content is its own path, so an export of the wrong file shows.
const NamedFile kFiles[] = {
    // Differ only in invalid bytes.
    {"bad\xff\xfe.jpg", "bad\xF4\x8F\xBB\xBF\xF4\x8F\xBB\xBE/0",
     "bad\xF4\x8F\xBB\xBF\xF4\x8F\xBB\xBE.jpg"},
    {"bad\xfe\xff.jpg", "bad\xF4\x8F\xBB\xBE\xF4\x8F\xBB\xBF/0",
     "bad\xF4\x8F\xBB\xBE\xF4\x8F\xBB\xBF.jpg"},
    // Valid UTF-8 keeps its bytes, a replacement character included.
    {"caf\xc3\xa9.jpg", "caf\xc3\xa9/0", "caf\xc3\xa9.jpg"},
    {"caf\xef\xbf\xbd.jpg", "caf\xef\xbf\xbd/0", "caf\xef\xbf\xbd.jpg"},
    // A byte of 0x80, and a name holding the very character that stands for that byte.
    {"p\x80.jpg", "p\xF4\x8F\xBA\x80/0", "p\xF4\x8F\xBA\x80.jpg"},
    {"p\xf4\x8f\xba\x80.jpg", "p\xF4\x8F\xBB\xB4\xF4\x8F\xBA\x8F\xF4\x8F\xBA\xBA\xF4\x8F\xBA\x80/0",
     "p\xF4\x8F\xBB\xB4\xF4\x8F\xBA\x8F\xF4\x8F\xBA\xBA\xF4\x8F\xBA\x80.jpg"},
    // Latin-1 folder and file names from an old camera: a photo and its movie.
    {"Fran\xe7ois/\xe9t\xe9.jpg", "Fran\xF4\x8F\xBB\xA7ois/\xF4\x8F\xBB\xA9t\xF4\x8F\xBB\xA9/0",
     "\xF4\x8F\xBB\xA9t\xF4\x8F\xBB\xA9.jpg"},
    {"Fran\xe7ois/\xe9t\xe9.mov", "Fran\xF4\x8F\xBB\xA7ois/\xF4\x8F\xBB\xA9t\xF4\x8F\xBB\xA9/1",
     "\xF4\x8F\xBB\xA9t\xF4\x8F\xBB\xA9.mov"},
};

class FileNamesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(library_.root());
    for (const auto& file : kFiles) {
      const auto path = library_.root() / file.path;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << file.path;
    }
  }

  SampleLibrary library_;
};

TEST_F(FileNamesE2e, EveryFileListsUnderItsOwnIdAndExportsByIt) {
  const auto listed = library_.run({"list"});
  ASSERT_EQ(listed.exitStatus, 0);
  EXPECT_EQ(listed.err, "");
  const auto lines = linesOf(listed.out);
  ASSERT_EQ(lines.size(), std::size(kFiles)) << listed.out;
  std::set<std::string> ids;
  for (const auto& line : lines) {
    EXPECT_TRUE(text::isValidUtf8(line)) << line;
    const auto record = parseJsonObject(line);
    ASSERT_TRUE(record) << line;
    ids.insert(record->at("id"));
  }
  EXPECT_EQ(ids.size(), lines.size()) << "two files share an id";

  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.path);
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return parseJsonObject(line)->at("id") == file.id;
    });
    ASSERT_NE(line, lines.end()) << "not listed as " << file.id;
    EXPECT_EQ(parseJsonObject(*line)->at("filename"), file.filename);

    const auto out = library_.scratch() / "out";
    const auto exported = library_.run({"export", file.id, out.string()});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    EXPECT_EQ(exported.err, "export-progress " + file.id + " 100%\n");
    const auto record = parseJsonObject(linesOf(exported.out).at(0));
    ASSERT_TRUE(record) << exported.out;
    EXPECT_EQ(record->at("path"), (out / file.filename).string());
    EXPECT_EQ(readFileBytes(out / file.filename), file.path);
  }
}

// The ids a JSON tool reads out of the listing are the ones that export: nothing is turned into
// U+FFFD on the way, as lone surrogates would be.
TEST_F(FileNamesE2e, IdsSurviveJq) {
  const auto found = runProcess({"/bin/sh", "-c", "command -v jq"});
  if (found.exitStatus != 0) GTEST_SKIP() << "jq is not installed";
  const std::string jq = linesOf(found.out).at(0);
  const auto listed = library_.run({"list"});
  ASSERT_EQ(listed.exitStatus, 0);
  ProcessOptions feed;
  feed.standardInput = listed.out;
  EXPECT_EQ(runProcess({jq, "-c", "."}, feed).out, listed.out);

  const auto ids = runProcess({jq, "-j", ".id + \"\\u0000\""}, feed);
  ASSERT_EQ(ids.exitStatus, 0) << ids.err;
  std::string expected;
  for (const auto& line : linesOf(listed.out)) expected += parseJsonObject(line)->at("id") + '\0';
  EXPECT_EQ(ids.out, expected);
  std::size_t start = 0;
  for (std::size_t end; (end = ids.out.find('\0', start)) != std::string::npos; start = end + 1) {
    const std::string id = ids.out.substr(start, end - start);
    const auto exported = library_.run({"export", id, (library_.scratch() / "out").string()});
    EXPECT_EQ(exported.exitStatus, 0) << id << ": " << exported.err;
  }
}

}  // namespace
}  // namespace kel::testing
