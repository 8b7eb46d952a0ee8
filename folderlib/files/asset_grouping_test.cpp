/*
 * Runs groupAssets on lists of names and compares the resulting stems, photos, videos and
 * sidecars. entries() builds the input with kinds derived from the names, and names() reduces each
 * list to what the expectations compare. Birth times are 0 unless a test sets them, so the other
 * tests expect byte order of names within each list.
 */
#include "folderlib/files/asset_grouping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace kel::folderlib::files {
namespace {

std::vector<FileEntry> entries(std::initializer_list<const char*> names) {
  std::vector<FileEntry> files;
  for (const char* name : names) files.push_back(FileEntry{name, fileKindOf(name), {}});
  return files;
}

std::vector<std::string> names(const std::vector<FileEntry>& files) {
  std::vector<std::string> result;
  for (const auto& file : files) result.push_back(file.name);
  return result;
}

using Names = std::vector<std::string>;

// A file that joins an asset later comes after the files it already had, whatever its name; the
// order of names holds where a birth time is missing or shared.
TEST(AssetGrouping, PhotosAndVideosComeInTheOrderTheyJoinedTheAsset) {
  struct File {
    const char* name;
    std::int64_t bornNs;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    Names photos;
    Names videos;
  };
  // In the first three cases birth order and name order disagree: falcon.CR3 precedes falcon.jpg
  // in bytes, as C (0x43) is below j (0x6A), yet births 10 and 20 put the JPEG first. With births
  // 10 and 10, or 10 and 0, the CR2 leads by name.
  const std::vector<Case> cases = {
      {"a RAW beside a JPEG",
       {{"falcon.jpg", 10}, {"falcon.CR3", 20}},
       {"falcon.jpg", "falcon.CR3"},
       {}},
      {"a JPEG beside a RAW",
       {{"DSC_2.dng", 10}, {"DSC_2.JPG", 20}},
       {"DSC_2.dng", "DSC_2.JPG"},
       {}},
      {"a video beside a video",
       {{"c.mp4", 10}, {"c.MOV", 20}, {"c.jpg", 30}},
       {"c.jpg"},
       {"c.mp4", "c.MOV"}},
      {"same birth time", {{"d.jpg", 10}, {"d.CR2", 10}}, {"d.CR2", "d.jpg"}, {}},
      {"a birth time missing", {{"e.jpg", 10}, {"e.CR2", 0}}, {"e.CR2", "e.jpg"}, {}},
      {"no birth times", {{"f.jpg", 0}, {"f.CR2", 0}, {"f.MOV", 0}}, {"f.CR2", "f.jpg"}, {"f.MOV"}},
  };
  for (const auto& c : cases) {
    std::vector<FileEntry> files;
    for (const auto& file : c.files) {
      FileEntry entry{file.name, fileKindOf(file.name), {}};
      entry.info.bornNs = file.bornNs;
      files.push_back(entry);
    }
    const auto assets = groupAssets(files, "");
    ASSERT_EQ(assets.size(), 1u) << c.name;
    EXPECT_EQ(names(assets[0].photos), c.photos) << c.name;
    EXPECT_EQ(names(assets[0].videos), c.videos) << c.name;
  }
}

// The order of a listed asset's files follows what the caller remembers of them, asked by their
// paths from the root; the names decide where it knows nothing of a file, and between equals.
TEST(AssetGrouping, OrderByJoiningFollowsTheRememberedTimesOfEveryFile) {
  struct Case {
    const char* name;
    std::map<std::string, std::int64_t> joined;  // by path; a file missing here is not known
    Names photos;
  };
  // The second case puts g.dng first with 5 and settles the tie at 10 by name. In the third, g.dng
  // has no remembered time, so the known 10 and 20 are ignored too and all three photos go by
  // name.
  const std::vector<Case> cases = {
      {"remembered against their births",
       {{"2024/g.jpg", 10}, {"2024/g.CR2", 20}, {"2024/g.dng", 30}},
       {"g.jpg", "g.CR2", "g.dng"}},
      {"the same moment",
       {{"2024/g.jpg", 10}, {"2024/g.CR2", 10}, {"2024/g.dng", 5}},
       {"g.dng", "g.CR2", "g.jpg"}},
      {"one not known", {{"2024/g.jpg", 10}, {"2024/g.CR2", 20}}, {"g.CR2", "g.dng", "g.jpg"}},
  };
  for (const auto& c : cases) {
    std::vector<FileEntry> files = entries({"g.CR2", "g.dng", "g.jpg", "g.MOV"});
    // Births that would give the reverse order.
    for (std::size_t i = 0; i < files.size(); ++i) files[i].info.bornNs = 100 - std::int64_t(i);
    // Births 100, 99 and 98 make groupAssets return g.jpg, g.dng, g.CR2, which no case expects, so
    // a pass shows that orderByJoining changed the order.
    auto assets = groupAssets(files, "2024");
    ASSERT_EQ(assets.size(), 1u);
    ASSERT_TRUE(hasSeveralOfAKind(assets[0]));
    std::vector<std::string> asked;
    orderByJoining(assets[0], [&](const AssetFiles& asset, const FileEntry& file) {
      asked.push_back(relativePathOf(asset, file));
      const auto found = c.joined.find(asked.back());
      // 0 means not known to orderByJoining, so one path missing from the map sends the whole list
      // to name order.
      return found == c.joined.end() ? std::int64_t{0} : found->second;
    });
    EXPECT_EQ(names(assets[0].photos), c.photos) << c.name;
    EXPECT_EQ(names(assets[0].videos), (Names{"g.MOV"})) << c.name << ": one video, not asked";
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "2024/g.MOV"), 0) << c.name;
  }
  // One photo, one video and a sidecar are not several of a kind, and sidecars are not counted at
  // all.
  EXPECT_FALSE(hasSeveralOfAKind(groupAssets(entries({"h.jpg", "h.MOV", "h.xmp"}), "")[0]));
  EXPECT_EQ(relativePathOf(groupAssets(entries({"h.jpg"}), "")[0], FileEntry{"h.jpg", {}, {}}),
            "h.jpg");
}

TEST(AssetGrouping, GroupsFilesByStemInByteOrder) {
  const auto assets = groupAssets(
      entries({"b.MOV", "IMG_1.JPG", "IMG_1.CR2", "IMG_1.MOV", "a.jpg", "A.jpg", "img_1.jpg"}),
      "2024");
  // Capitals precede small letters in bytes, which gives A, IMG_1, a, b, img_1 and keeps A.jpg and
  // a.jpg in separate assets.
  ASSERT_EQ(assets.size(), 5u);
  EXPECT_EQ(assets[0].stem, "A");
  EXPECT_EQ(assets[1].stem, "IMG_1");
  EXPECT_EQ(assets[2].stem, "a");
  EXPECT_EQ(assets[3].stem, "b");
  EXPECT_EQ(assets[4].stem, "img_1") << "stems compare case-sensitively";
  EXPECT_EQ(assets[1].directory, "2024");
  EXPECT_EQ(names(assets[1].photos), (Names{"IMG_1.CR2", "IMG_1.JPG"}));
  EXPECT_EQ(names(assets[1].videos), (Names{"IMG_1.MOV"}));
  EXPECT_TRUE(assets[3].photos.empty());
  EXPECT_EQ(names(assets[3].videos), (Names{"b.MOV"}));
}

// In name order, "-" and "(" come before ".", so other stems can fall between one stem's files.
TEST(AssetGrouping, OneStemsFilesMakeOneAssetWhateverNamesFallBetweenThem) {
  // By name the stems run a(1), a-b, a-b, a, a, a, which is not stem order, so this input needs
  // the stable sort in groupAssets; a then leads as the shorter prefix.
  const auto assets =
      groupAssets(entries({"a-b.jpg", "a(1).jpg", "a.jpg", "a.mov", "a-b.mov", "a.JPG"}), "");
  ASSERT_EQ(assets.size(), 3u);
  EXPECT_EQ(assets[0].stem, "a");
  EXPECT_EQ(names(assets[0].photos), (Names{"a.JPG", "a.jpg"}));
  EXPECT_EQ(names(assets[0].videos), (Names{"a.mov"}));
  EXPECT_EQ(assets[1].stem, "a(1)");
  EXPECT_EQ(assets[2].stem, "a-b");
  EXPECT_EQ(names(assets[2].photos), (Names{"a-b.jpg"}));
  EXPECT_EQ(names(assets[2].videos), (Names{"a-b.mov"}));
}

TEST(AssetGrouping, SidecarsBelongByStemOrByTheirFileName) {
  const auto assets =
      groupAssets(entries({"IMG_1.CR2", "IMG_1.xmp", "IMG_1.CR2.xmp", "IMG_1.aae", "lone.xmp",
                           "notes.txt.xmp", "P.2024.jpg", "P.2024.xmp"}),
                  "");
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].stem, "IMG_1");
  // IMG_1.xmp and IMG_1.aae match by stem, IMG_1.CR2.xmp through the photo name inside it.
  // lone.xmp finds no asset, and notes.txt.xmp holds a name that is neither photo nor video, so
  // both are dropped.
  EXPECT_EQ(names(assets[0].sidecars), (Names{"IMG_1.CR2.xmp", "IMG_1.aae", "IMG_1.xmp"}));
  EXPECT_EQ(assets[1].stem, "P.2024");
  EXPECT_EQ(names(assets[1].sidecars), (Names{"P.2024.xmp"}));
}

TEST(AssetGrouping, TakeoutSidecarsBelongToThePhotoOrVideoTheyDescribe) {
  const auto assets = groupAssets(
      entries({"IMG_1.jpg", "IMG_1.jpg.json", "IMG_1(1).jpg", "IMG_1.jpg(1).json",
               "IMG_1.jpg.supplemental-metadata.json", "IMG_2.HEIC", "IMG_2.MP4",
               "IMG_2.HEIC.supplemental-metad.json", "IMG_2.MP4.supplemental-metadata(1).json",
               "IMG_3.png", "IMG_3.json", "lone.jpg.json", "metadata.json", "IMG_2.txt.json"}),
      "");
  ASSERT_EQ(assets.size(), 4u);
  EXPECT_EQ(assets[0].stem, "IMG_1");
  EXPECT_EQ(names(assets[0].sidecars),
            (Names{"IMG_1.jpg.json", "IMG_1.jpg.supplemental-metadata.json"}));
  EXPECT_EQ(assets[1].stem, "IMG_1(1)");
  // The (1) after the extension belongs to the photo's name: IMG_1.jpg(1).json describes
  // IMG_1(1).jpg and goes to that asset, not to IMG_1.
  EXPECT_EQ(names(assets[1].sidecars), (Names{"IMG_1.jpg(1).json"}));
  EXPECT_EQ(assets[2].stem, "IMG_2");
  // IMG_2.txt.json is dropped although an IMG_2 asset exists, as its inner name is no photo or
  // video.
  EXPECT_EQ(names(assets[2].sidecars), (Names{"IMG_2.HEIC.supplemental-metad.json"}))
      << "IMG_2(1).MP4 is not in the folder";
  EXPECT_EQ(assets[3].stem, "IMG_3");
  EXPECT_EQ(names(assets[3].sidecars), (Names{"IMG_3.json"}));
}

// b.CR2.xmp and c.jpg.json name media that are not in the list; a sidecar can join an asset but
// not create one.
TEST(AssetGrouping, SidecarsAndOtherFilesAloneMakeNoAsset) {
  EXPECT_TRUE(
      groupAssets(entries({"a.xmp", "a.aae", "a.txt", "b.CR2.xmp", "c.jpg.json", "d.json"}), "")
          .empty());
}

}  // namespace
}  // namespace kel::folderlib::files
