// export on real folder libraries: bytes, records, progress and every failure of the transfer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"

namespace kel::testing {
namespace {

// Exports single resources by id and compares the written file, the JSON record on standard output
// and the progress lines on standard error with what the sample library expects. An id is the
// asset's path without extension, a slash and a resource index counted from 0. Requests that name
// no existing asset or resource must end with status 2 before the output folder is created, and a
// successful export must replace a file of the same name.
TEST(ExportE2e, EveryListedResourceExportsByteForByte) {
  SampleLibrary library;
  const auto out = library.scratch() / "out/nested";
  for (const auto& expected : library.expected()) {
    SCOPED_TRACE(expected.id);
    const auto result = library.run({"export", expected.id, out.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const auto lines = linesOf(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    const auto record = parseJsonObject(lines[0]);
    ASSERT_TRUE(record);
    const std::filesystem::path written = record->at("path");
    EXPECT_EQ(written, out / expected.filename);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole media files.
    EXPECT_TRUE(readFileBytes(written) == readFileBytes(expected.file));
    EXPECT_EQ(std::filesystem::last_write_time(written),
              std::filesystem::last_write_time(expected.file));
    const auto progress = linesOf(result.err);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "export-progress " + expected.id + " 100%");
    for (const auto& line : progress) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(line.rfind("export-progress " + expected.id + " ", 0), 0u) << line;
    }
  }
  // Nothing but the exported files: no temporary file is left beside them.
  EXPECT_EQ(sortedEntryNames(out).size(), library.expected().size());
}

TEST(ExportE2e, IdentifiersThatLeaveTheLibraryOrReachHiddenEntriesAreNotFound) {
  SampleLibrary library;
  const auto outside = library.scratch() / "outside.jpg";
  std::filesystem::copy_file(sampleFile("Apple.jpg"), outside);
  const auto out = library.scratch() / "out";
  // Several of these, such as 2024/../clip or ./clip, would reach a real file if simply joined to
  // the library folder, so the lookup must refuse the spelling itself. CLIP shows that case
  // matters.
  for (const std::string localIdentifier :
       {"../outside", "2024/../clip", "./clip", "/clip", "2024//03/IMG_5195", "2024/03/../../clip",
        ".hidden", ".thumbnails/normal/t", "@eaDir/IMG_5195.HEIC/SYNOPHOTO_THUMB_XL",
        "#recycle/old", "2024/.Trash-1000/files/gone", "loop/clip", "2024/up/clip", "fifo", "notes",
        "orphan", "CLIP"}) {
    // The added /0 makes each request well formed. The error names the asset without that index.
    const auto result = library.run({"export", localIdentifier + "/0", out.string()});
    EXPECT_EQ(result.exitStatus, 2) << localIdentifier;
    EXPECT_EQ(result.err, "Asset not found: " + localIdentifier + "\n") << localIdentifier;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ExportE2e, ResourcesThatVanishAfterTheListing) {
  SampleLibrary library;
  const auto out = library.scratch() / "out";
  // The only file of an asset: the asset itself is gone.
  std::filesystem::remove(library.root() / "clip.mp4");
  auto result = library.run({"export", "clip/0", out.string()});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err, "Asset not found: clip\n");
  // The paired video of a live photo: the asset keeps one resource.
  std::filesystem::remove(library.root() / "2024/03/IMG_5195.MOV");
  // Index 1 was the movie. With only the HEIC left, index 0 is the one valid choice, hence
  // "available: 1".
  result = library.run({"export", "2024/03/IMG_5195/1", out.string()});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err, "Resource index 1 not found for asset 2024/03/IMG_5195 (available: 1)\n");
  // Neither request got far enough to create the output folder.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ExportE2e, ReplacesAnEarlierExport) {
  SampleLibrary library;
  const auto out = library.scratch() / "out";
  std::filesystem::create_directories(out);
  // The temporary stream is closed at the end of this statement, so the old content is on file
  // before the export starts.
  std::ofstream(out / "clip.mp4") << "stale";
  const auto result = library.run({"export", "clip/0", out.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(readFileBytes(out / "clip.mp4") == readFileBytes(library.root() / "clip.mp4"));
}

}  // namespace
}  // namespace kel::testing
