// A file that joins a listed asset: every identifier list printed before still exports the file
// it was printed with, and list prints the newcomer after the files of its kind. A file saved
// again through a new file (as editors and metadata tools save) keeps its place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"

namespace kel::testing {
namespace {

// Whether the file system under `path` records birth times. Where it does not, files of one kind
// keep the order of their names, and the tests expect that order instead.
bool recordsBirthTimes(const std::filesystem::path& path) {
  struct statx status {};
  return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &status) == 0 &&
         (status.stx_mask & STATX_BTIME) != 0 && status.stx_btime.tv_sec > 0;
}

// Filenames by identifier, for one asset.
std::map<std::string, std::string> filenamesOf(const SampleLibrary& library,
                                               const std::string& assetId) {
  const auto result = library.run({"list"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::map<std::string, std::string> filenames;
  for (const auto& line : linesOf(result.out)) {
    const auto record = parseJsonObject(line);
    if (record && record->at("assetId") == assetId)
      filenames[record->at("id")] = record->at("filename");
  }
  return filenames;
}

// The file's own name and bytes are what export writes for the identifier.
void expectExports(const SampleLibrary& library, const std::string& id,
                   const std::filesystem::path& file) {
  const auto out = library.scratch() / "out";
  std::filesystem::remove_all(out);
  const auto result = library.run({"export", id, out.string()});
  ASSERT_EQ(result.exitStatus, 0) << id << ": " << result.err;
  const auto record = parseJsonObject(linesOf(result.out).at(0));
  ASSERT_TRUE(record);
  const std::filesystem::path written = record->at("path");
  EXPECT_EQ(written.filename(), file.filename()) << id;
  EXPECT_TRUE(readFileBytes(written) == readFileBytes(file)) << id;
}

struct Joining {
  const char* name;
  std::string first;  // the file listed first, by its place in the library, and its sample
  std::string firstSample;
  std::string joining;  // the file that joins it later
  std::string joiningSample;
  // Filenames by identifier after the join: where birth times are recorded, and where not.
  std::map<std::string, std::string> byBirth;
  std::map<std::string, std::string> byName;
};

TEST(JoiningFilesE2e, AFileJoiningAnAssetNeverChangesWhatAPrintedIdentifierExports) {
  const std::vector<Joining> cases = {
      {"a RAW beside a JPEG",
       "birds/prairie_falcon.jpg",
       "prairie_falcon.jpg",
       "birds/prairie_falcon.CR3",
       "CanonRaw.cr3",
       {{"birds/prairie_falcon/0", "prairie_falcon.jpg"},
        {"birds/prairie_falcon/1", "prairie_falcon.CR3"}},
       {{"birds/prairie_falcon/0", "prairie_falcon.CR3"},
        {"birds/prairie_falcon/1", "prairie_falcon.jpg"}}},
      {"a JPEG beside a RAW",
       "DSC_2.dng",
       "IMG_1361.dng",
       "DSC_2.JPG",
       "Apple.jpg",
       {{"DSC_2/0", "DSC_2.dng"}, {"DSC_2/1", "DSC_2.JPG"}},
       {{"DSC_2/0", "DSC_2.JPG"}, {"DSC_2/1", "DSC_2.dng"}}},
      {"a video beside a photo",
       "live/IMG_7.jpg",
       "Apple.jpg",
       "live/IMG_7.MOV",
       "quicktime-jpeg.mov",
       {{"live/IMG_7/0", "IMG_7.jpg"}, {"live/IMG_7/1", "IMG_7.MOV"}},
       {{"live/IMG_7/0", "IMG_7.jpg"}, {"live/IMG_7/1", "IMG_7.MOV"}}},
      {"a video beside a video",
       "clips/run.mp4",
       "small_video.mp4",
       "clips/run.MOV",
       "sample_640x360.mov",
       {{"clips/run/0", "run.mp4"}, {"clips/run/1", "run.MOV"}},
       {{"clips/run/0", "run.MOV"}, {"clips/run/1", "run.mp4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleLibrary library;
    const auto first = library.addSample(c.firstSample, c.first);
    const std::string assetId = std::filesystem::path(c.first).replace_extension().generic_string();
    const auto before = filenamesOf(library, assetId);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before.begin()->first, assetId + "/0");
    // Born later, even on a file system whose clock for new files is coarse.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto joining = library.addSample(c.joiningSample, c.joining);

    const auto& expected = recordsBirthTimes(joining) ? c.byBirth : c.byName;
    EXPECT_EQ(filenamesOf(library, assetId), expected);
    for (const auto& [id, filename] : expected) {
      expectExports(library, id, first.parent_path() / filename);
    }
  }
}

// Writes `bytes` to a new file beside `file` and renames it over `file`: a new inode, born now.
void saveAgainThroughANewFile(const std::filesystem::path& file, const std::string& bytes) {
  const auto temporary = file.parent_path() / (".saving-" + file.filename().string());
  {
    std::ofstream out(temporary, std::ios::binary);
    out << bytes;
  }
  std::filesystem::rename(temporary, file);
}

TEST(JoiningFilesE2e, AFileSavedAgainThroughANewFileKeepsItsPlace) {
  SampleLibrary library;
  const auto jpeg = library.addSample("prairie_falcon.jpg", "birds/prairie_falcon.jpg");
  ASSERT_EQ(filenamesOf(library, "birds/prairie_falcon").size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto raw = library.addSample("CanonRaw.cr3", "birds/prairie_falcon.CR3");
  const auto listed = filenamesOf(library, "birds/prairie_falcon");
  ASSERT_EQ(listed.size(), 2u);

  // A rating written into the JPEG by a tool that saves through a new file: the file is born
  // again, after the RAW.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  saveAgainThroughANewFile(jpeg, readFileBytes(jpeg) + std::string(16, '\0'));
  // The places are remembered in the cache: without it, the files are in the order of their
  // births (or of their names, where the file system records none).
  const auto cache = library.home() / ".cache";
  const auto keptCache = library.scratch() / "kept-cache";
  std::filesystem::rename(cache, keptCache);
  if (recordsBirthTimes(raw)) {
    EXPECT_EQ(
        filenamesOf(library, "birds/prairie_falcon"),
        (std::map<std::string, std::string>{{"birds/prairie_falcon/0", "prairie_falcon.CR3"},
                                            {"birds/prairie_falcon/1", "prairie_falcon.jpg"}}));
  }
  std::filesystem::remove_all(cache);
  std::filesystem::rename(keptCache, cache);
  // Export first, as a caller holding the identifiers would, then list.
  for (const auto& [id, filename] : listed) {
    expectExports(library, id, jpeg.parent_path() / filename);
  }
  EXPECT_EQ(filenamesOf(library, "birds/prairie_falcon"), listed);

  // Both files saved again, the RAW last: the places still hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  saveAgainThroughANewFile(raw, readFileBytes(raw));
  EXPECT_EQ(filenamesOf(library, "birds/prairie_falcon"), listed);
  for (const auto& [id, filename] : listed) {
    expectExports(library, id, jpeg.parent_path() / filename);
  }
}

}  // namespace
}  // namespace kel::testing
