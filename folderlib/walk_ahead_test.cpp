/*
 * Flattens what FolderWalk and WalkAhead report into lists of text events, so that one comparison
 * covers the assets, the diagnostics and their order. Each test builds its own folder tree, and
 * three of them repeat WalkAhead over the sizes in kShapes, which may change the timing but not
 * the events. The permission test runs the walks as another user and brings their events back
 * through a file. The last test takes one asset and then drops the walker.
 */
#include "folderlib/walk_ahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "folderlib/folder_walk.h"
#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib {
namespace {

using testing::FolderFixture;
using Lines = std::vector<std::string>;

// Names follow in the order photos, videos, sidecars, each closed by a comma: 5.jpg alone in c/d/f
// gives "A c/d/f|5:5.jpg,".
std::string describe(const files::AssetFiles& asset) {
  std::string text = "A " + asset.directory + "|" + asset.stem + ":";
  for (const auto* list : {&asset.photos, &asset.videos, &asset.sidecars}) {
    for (const auto& file : *list) text += file.name + ",";
  }
  return text;
}

// Assets ("A ...") and diagnostics ("D ...") in the order the walker gives them.
template <typename Walker, typename... Options>
Lines events(const std::filesystem::path& root, Options... options) {
  Lines lines;
  // The callback and the loop below append to the same list without a lock, so a walker must not
  // call back while this thread is appending.
  Walker walker(
      root, [&](std::string_view line) { lines.push_back("D " + std::string(line)); }, options...);
  while (auto asset = walker.next()) lines.push_back(describe(*asset));
  return lines;
}

struct Shape {
  std::size_t chunkSize;
  std::size_t aheadChunks;
};
// Ten assets divide evenly by 1 and 2, leave one over at 3 and do not fill 256, so full and
// partial chunks both occur.
const Shape kShapes[] = {{1, 1}, {2, 1}, {3, 2}, {256, 4}};

void fillLibrary(FolderFixture& fixture) {
  for (const char* path : {"a.jpg", "a.mov", "b.heic", "c/1.jpg", "c/2.jpg", "c/2.xmp", "c/d/3.mp4",
                           "e/4.jpg", "f/5.jpg", "f/6.jpg", "f/7.jpg", "z.png"}) {
    fixture.write(path);
  }
}

TEST(WalkAhead, GivesTheWalksAssetsInItsOrder) {
  FolderFixture fixture;
  fillLibrary(fixture);
  // Links reach f and the root a second time; the walk on its thread still enters each once.
  fixture.link("../../f", "c/d/f");
  fixture.link("..", "e/up");
  const Lines expected = events<FolderWalk>(fixture.root());
  // Twelve files make ten assets, because a.jpg pairs with a.mov and c/2.jpg with c/2.xmp. Without
  // a fixed number, two walks that both lost assets would still match.
  ASSERT_EQ(expected.size(), 10u);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), "A c/d/f|5:5.jpg,"), 1);
  for (const auto& shape : kShapes) {
    EXPECT_EQ(events<WalkAhead>(fixture.root(), shape.chunkSize, shape.aheadChunks), expected)
        << shape.chunkSize << " per chunk, " << shape.aheadChunks << " ahead";
  }
}

TEST(WalkAhead, EmptyAndMissingRoots) {
  FolderFixture fixture;
  fixture.makeFolder("empty");
  EXPECT_EQ(events<WalkAhead>(fixture.root() / "empty"), Lines{});
  // The folder is named relative to the root, so the root itself appears as a dot.
  EXPECT_EQ(events<WalkAhead>(fixture.root() / "gone"),
            (Lines{"D Cannot read folder .: No such file or directory"}));
}

TEST(WalkAhead, DiagnosticsComeBetweenTheSameAssets) {
  // Root passes over permission bits, so the shut folders stop the walk only under another user.
  if (!testing::canSwitchUser()) GTEST_SKIP() << "needs root to act as another user";
  FolderFixture fixture;
  fillLibrary(fixture);
  fixture.write("c/shut/x.jpg");
  fixture.write("closed/y.jpg");
  fixture.write("e/shut/z.jpg");
  for (const char* folder : {"c", "c/d", "e", "f"})
    testing::openForEveryone(fixture.root() / folder);
  // Mode 0700 leaves these three to their owner, and each gives one diagnostic.
  for (const char* folder : {"c/shut", "closed", "e/shut"}) {
    ::chmod((fixture.root() / folder).c_str(), 0700);
  }
  const auto out = fixture.scratch() / "out";
  ::chmod(fixture.scratch().c_str(), 0777);

  // Each line of the file: the shape, then one event; the single-thread walk's shape is "-".
  const int status = testing::runAsNobody([&] {
    FILE* file = std::fopen(out.c_str(), "w");
    if (!file) return 1;
    for (const auto& line : events<FolderWalk>(fixture.root())) {
      std::fprintf(file, "- %s\n", line.c_str());
    }
    for (const auto& shape : kShapes) {
      for (const auto& line :
           events<WalkAhead>(fixture.root(), shape.chunkSize, shape.aheadChunks)) {
        std::fprintf(file, "%zu/%zu %s\n", shape.chunkSize, shape.aheadChunks, line.c_str());
      }
    }
    // Closing writes out the buffered lines before the status is returned; the parsing below
    // depends on a complete file.
    std::fclose(file);
    return 0;
  });
  ASSERT_EQ(status, 0);

  std::map<std::string, Lines> byShape;
  std::istringstream text(testing::readFileBytes(out));
  for (std::string line; std::getline(text, line);) {
    // Only the first space separates the key, as events contain spaces too: "3/2 D Cannot read"
    // splits into "3/2" and "D Cannot read".
    const auto space = line.find(' ');
    byShape[line.substr(0, space)].push_back(line.substr(space + 1));
  }
  // The lookups by key below may insert into the map, which leaves this reference valid. A shape
  // with no lines yields an empty list and fails the comparison.
  const Lines& expected = byShape["-"];
  ASSERT_EQ(std::count_if(expected.begin(), expected.end(),
                          [](const std::string& line) { return line.starts_with("D "); }),
            3);
  EXPECT_NE(expected.front().substr(0, 2), "D ");  // the diagnostics lie between assets
  for (const auto& shape : kShapes) {
    const std::string key =
        std::to_string(shape.chunkSize) + "/" + std::to_string(shape.aheadChunks);
    EXPECT_EQ(byShape[key], expected) << key;
  }
}

TEST(WalkAhead, StoppingEarlyEndsAWalkThatIsWaiting) {
  FolderFixture fixture;
  // These 100 assets far exceed what the three small shapes hold, while 256 per chunk has room for
  // them all.
  for (int folder = 0; folder < 20; ++folder) {
    for (int file = 0; file < 5; ++file) {
      fixture.write(std::to_string(folder) + "/" + std::to_string(file) + ".jpg");
    }
  }
  for (const auto& shape : kShapes) {
    WalkAhead walk(fixture.root(), {}, shape.chunkSize, shape.aheadChunks);
    const auto first = walk.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->directory + "/" + first->stem, "0/0");
    // Leaving the scope stops the walk, which is blocked on a full queue unless it has finished.
  }
}

}  // namespace
}  // namespace kel::folderlib
