/*
 * Runs the walk on small trees built on disk and compares its assets, flattened to text, and its
 * diagnostic lines. walk() reads a tree without and then with a listing process and expects equal
 * results, so one expectation covers both ways. The test of unreadable folders makes the same
 * comparison itself, because it runs as another user and hands its result over in a file.
 */
#include "folderlib/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;

struct WalkResult {
  std::vector<std::string> assets;  // "directory|stem:file,file,..."
  std::vector<std::string> diagnostics;
  bool operator==(const WalkResult&) const = default;
};

// The sink writes into `result` while next() runs, so `result` is declared before the walker and
// outlives it.
WalkResult walkWith(const std::filesystem::path& root, FolderListingProcess* shares) {
  WalkResult result;
  FolderWalk walker(
      root, [&](std::string_view line) { result.diagnostics.emplace_back(line); }, shares);
  while (auto asset = walker.next()) {
    std::string text = asset->directory + "|" + asset->stem + ":";
    // Photos come first, then videos, then sidecars, whatever their names. An asset in the root
    // has an empty directory, so its text starts with "|".
    for (const auto* list : {&asset->photos, &asset->videos, &asset->sidecars}) {
      for (const auto& file : *list) text += file.name + ",";
    }
    result.assets.push_back(text);
  }
  return result;
}

// The walk as it runs where shares may be mounted gives, on local folders, exactly what the walk
// without a listing process gives: folders are checked to be local and then read in this process.
bool sameWithListingProcess(const std::filesystem::path& root, const WalkResult& plain) {
  // `shares` gets a bare pointer to the workers, so they are declared first and destroyed last.
  // Workers that do not start count as a difference and fail the test.
  const auto workers = shares::ShareWorker::start(folderListingCalls());
  if (workers == nullptr) return false;
  FolderListingProcess shares(workers.get(), std::chrono::seconds(10));
  return walkWith(root, &shares) == plain;
}

WalkResult walk(const std::filesystem::path& root) {
  auto plain = walkWith(root, nullptr);
  // EXPECT lets the caller's own checks run on the plain result even when the two ways differ.
  EXPECT_TRUE(sameWithListingProcess(root, plain));
  return plain;
}

using Lines = std::vector<std::string>;

TEST(FolderWalk, FilesFirstThenSubfoldersInByteOrder) {
  FolderFixture fixture;
  for (const char* path :
       {"z.jpg", "B/x.jpg", "a/2.jpg", "a/1.mov", "a/b/deep.png", "a/\xc3\xa9t\xc3\xa9.jpg",
        "a/Z.jpg", "IMG_1.HEIC", "IMG_1.MOV", "IMG_1.xmp", "notes.txt", "a/b.jpg"}) {
    fixture.write(path);
  }
  // Byte order puts "B" (0x42) before "a" (0x61), and the name starting with 0xC3 after all the
  // ASCII ones. The file a/b.jpg comes before the folder a/b because files go first, and notes.txt
  // gives no asset.
  EXPECT_EQ(walk(fixture.root()).assets,
            (Lines{"|IMG_1:IMG_1.HEIC,IMG_1.MOV,IMG_1.xmp,", "|z:z.jpg,", "B|x:x.jpg,",
                   "a|1:1.mov,", "a|2:2.jpg,", "a|Z:Z.jpg,", "a|b:b.jpg,",
                   "a|\xc3\xa9t\xc3\xa9:\xc3\xa9t\xc3\xa9.jpg,", "a/b|deep:deep.png,"}));
}

TEST(FolderWalk, SkipsHiddenSystemAndSpecialEntries) {
  FolderFixture fixture;
  for (const char* path :
       {"keep.jpg", ".hidden.jpg", ".thumbnails/t.jpg", ".Trash-1000/files/x.jpg", "@eaDir/a.jpg",
        "#recycle/b.jpg", "#snapshot/c.jpg", "lost+found/d.jpg", "sub/.git/e.jpg", "@eaDir.jpg"}) {
    fixture.write(path);
  }
  // Opening a fifo for reading normally waits for a writer, so a walk that opened this one could
  // hang here.
  ASSERT_EQ(::mkfifo((fixture.root() / "fifo.jpg").c_str(), 0644), 0);
  fixture.makeFolder("folder.jpg");
  fixture.link("nowhere.jpg", "dangling.jpg");
  const auto result = walk(fixture.root());
  // folder.jpg gives no photo because it is a folder, while @eaDir.jpg stays because that name is
  // skipped only for folders.
  EXPECT_EQ(result.assets, (Lines{"|@eaDir:@eaDir.jpg,", "|keep:keep.jpg,"}));
  EXPECT_TRUE(result.diagnostics.empty());
}

TEST(FolderWalk, EntersEachFolderOnceAtTheFirstPathThatReachesIt) {
  FolderFixture fixture;
  fixture.write("a/photo.jpg");
  fixture.write("elsewhere/e.jpg");
  fixture.write("fan/0.jpg");
  // The walk skips .levels by name, so its folders are reached only through the links in fan:
  // fan/x leads to .levels/1, and fan/x/x from there to .levels/2.
  fixture.write(".levels/1/1.jpg");
  fixture.write(".levels/2/2.jpg");
  fixture.link("..", "a/up");                               // back to the root: a loop
  fixture.link(fixture.root().string(), "a/loop");          // the same, absolute
  fixture.link("../elsewhere", "a/side");                   // reached here before its own place
  fixture.link("photo.jpg", "a/linked.jpg");                // a file by another name
  fixture.link(fixture.scratch().string(), "a/aboveRoot");  // holds the root: stops there
  fixture.link("../a", "elsewhere/back");                   // to a folder walked before
  // Two links to each next level: only the first of each pair is entered.
  fixture.link("../.levels/1", "fan/x");
  fixture.link("../.levels/1", "fan/y");
  fixture.link("../2", ".levels/1/x");
  fixture.link("../2", ".levels/1/y");
  fixture.link("../1", ".levels/2/x");  // and one back up
  const auto result = walk(fixture.root());
  // a/side comes before elsewhere in the walk, so e.jpg is listed under a/side and its own folder
  // is then passed over.
  EXPECT_EQ(result.assets, (Lines{"a|linked:linked.jpg,", "a|photo:photo.jpg,", "a/side|e:e.jpg,",
                                  "fan|0:0.jpg,", "fan/x|1:1.jpg,", "fan/x/x|2:2.jpg,"}));
  EXPECT_TRUE(result.diagnostics.empty());
}

TEST(FolderWalk, UnreadableFolderIsSkippedWithOneLine) {
  // Permission bits do not stop root from reading, so the walk has to run as a user they apply to.
  if (!testing::canSwitchUser()) GTEST_SKIP() << "needs root to act as another user";
  FolderFixture fixture;
  fixture.write("a.jpg");
  fixture.write("closed/inside.jpg");
  fixture.write("sub/shut/x.jpg");
  // A lone 0xE9 byte is not valid UTF-8; the expected diagnostic shows it as a four-byte sequence
  // instead.
  fixture.write("sub/ferm\xe9/y.jpg");
  fixture.write("z.jpg");
  testing::openForEveryone(fixture.root() / "sub");
  ::chmod((fixture.root() / "closed").c_str(), 0700);
  ::chmod((fixture.root() / "sub/shut").c_str(), 0700);
  ::chmod((fixture.root() / "sub/ferm\xe9").c_str(), 0700);
  // Lies outside the root, so the walk does not meet it. The scratch folder is opened to everyone
  // below so that the other user can create it.
  const auto out = fixture.scratch() / "out";
  testing::openForEveryone(fixture.root() / "a.jpg");
  ::chmod(fixture.scratch().c_str(), 0777);

  const int status = testing::runAsNobody([&] {
    const auto result = walkWith(fixture.root(), nullptr);
    // The status tells the failures apart: 2 when the two ways differ, 1 when the output file
    // cannot be opened.
    if (!sameWithListingProcess(fixture.root(), result)) return 2;
    FILE* file = std::fopen(out.c_str(), "w");
    if (!file) return 1;
    for (const auto& line : result.assets) std::fprintf(file, "A %s\n", line.c_str());
    for (const auto& line : result.diagnostics) std::fprintf(file, "D %s\n", line.c_str());
    std::fclose(file);
    return 0;
  });
  ASSERT_EQ(status, 0);
  // The "A" lines are written before the "D" lines, so this order does not show when each
  // diagnostic came. z.jpg proves that the walk's results survive the closed folders.
  EXPECT_EQ(testing::readFileBytes(out),
            "A |a:a.jpg,\nA |z:z.jpg,\n"
            "D Cannot read folder closed: Permission denied\n"
            "D Cannot read folder sub/ferm\xF4\x8F\xBB\xA9: Permission denied\n"
            "D Cannot read folder sub/shut: Permission denied\n");
}

TEST(FolderWalk, MissingRootIsReported) {
  FolderFixture fixture;
  const auto result = walk(fixture.root() / "gone");
  EXPECT_TRUE(result.assets.empty());
  // ENOENT is passed over for a subfolder but reported for the root, both by start() and through
  // the listing process.
  EXPECT_EQ(result.diagnostics, (Lines{"Cannot read folder .: No such file or directory"}));
}

}  // namespace
}  // namespace kel::folderlib
