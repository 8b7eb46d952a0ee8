// Links between folders: each real folder is listed once, at the first path that reaches it,
// however many links lead there.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "tests/e2e/json_line.h"
#include "tests/e2e/sample_library.h"

namespace kel::testing {
namespace {

class FolderLinksE2e : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove_all(library_.root()); }

  void write(const std::string& relativePath) {
    const auto path = library_.root() / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << relativePath;
  }
  void link(const std::string& target, const std::string& relativePath) {
    const auto path = library_.root() / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_directory_symlink(target, path);
  }

  SampleLibrary library_;
};

// 24 levels with two links each to the next level make 2^24 paths to the deepest folder, but
// the listing names each folder once: through the first link at every level.
TEST_F(FolderLinksE2e, LinksThatFanOutListEachFolderOnce) {
  constexpr int kLevels = 24;
  std::vector<std::string> expectedIds;
  std::string listedPath;
  for (int level = 1; level <= kLevels; ++level) {
    const std::string folder = ".levels/" + std::to_string(level);
    write(folder + "/L" + std::to_string(level) + ".jpg");
    const std::string target = level == 1 ? folder : "../" + std::to_string(level);
    const std::string from = level == 1 ? "" : ".levels/" + std::to_string(level - 1) + "/";
    link(target, from + "a");
    link(target, from + "b");
    listedPath += "a/";
    expectedIds.push_back(listedPath + "L" + std::to_string(level) + "/0");
  }
  link("..", ".levels/" + std::to_string(kLevels) + "/up");  // and a loop at the bottom

  // Read as it comes, so that a walk that multiplies paths fails at once instead of running on.
  std::vector<std::string> ids;
  {
    ProcessOptions options;
    options.environment = toolEnvironment(library_.root(), library_.home());
    StartedProcess list({kelBinary().string(), "list"}, options);
    while (const auto line = list.readLine()) {
      const auto record = parseJsonObject(*line);
      ASSERT_TRUE(record) << *line;
      ids.push_back(record->at("id"));
      if (ids.size() > expectedIds.size()) break;
    }
    if (ids.size() > expectedIds.size()) {
      list.kill(SIGKILL);
    } else {
      const auto result = list.wait();
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.err, "");
    }
  }
  EXPECT_EQ(ids, expectedIds);

  // The deepest photo exports through its 24 links.
  const auto out = library_.scratch() / "out";
  const auto exported = library_.run({"export", expectedIds.back(), out.string()});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_EQ(readFileBytes(out / "L24.jpg"), ".levels/24/L24.jpg");
}

TEST_F(FolderLinksE2e, FolderReachedDirectlyAndThroughALinkIsListedOnceAtTheFirst) {
  write("2023/trip/t.jpg");
  write("2024/party/p.jpg");
  link("../2024/party", "0-favourites/party");  // before the folder in walk order
  link("../2023/trip", "albums/best");          // after it
  link("..", "albums/all");                     // the whole library again
  const auto listed = library_.run({"list"});
  EXPECT_EQ(listed.exitStatus, 0);
  EXPECT_EQ(listed.err, "") << "a deliberate link is not worth a message";
  std::vector<std::string> ids;
  for (const auto& line : linesOf(listed.out)) ids.push_back(parseJsonObject(line)->at("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"0-favourites/party/p/0", "2023/trip/t/0"}));
}

}  // namespace
}  // namespace kel::testing
