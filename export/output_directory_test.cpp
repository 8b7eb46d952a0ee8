/*
 * Checks createOutputDirectory on a real temporary directory. One test builds a chain longer than
 * PATH_MAX and asks for it again; the other walks a table of operands that succeed or stop at a
 * plain file or a dangling link.
 */
#include "export/output_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/process.h"

namespace kel::exporting {
namespace {

namespace fs = std::filesystem;

// Follows the folders of path below base one openat at a time, as no single call takes it whole.
bool isFolderChain(const std::string& base, const std::string& path) {
  int folder = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Skips base and the slash after it, so path must begin with base.
  std::size_t start = base.size() + 1;
  while (folder >= 0 && start < path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const int next =
        ::openat(folder, path.substr(start, end - start).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    // A failed openat leaves a negative value here, which ends the loop with no descriptor left
    // open.
    folder = next;
    start = end + 1;
  }
  if (folder < 0) return false;
  ::close(folder);
  return true;
}

TEST(OutputDirectory, CreatesFoldersDeeperThanPathMaxAndAcceptsThemWhenTheyExist) {
  testing::TempDir temp;
  std::string deep = temp.path().string();
  while (deep.size() <= 2 * PATH_MAX) deep += "/" + std::string(250, 'd');
  // The second run finds the folders of the first, which must count as success too.
  for (int run = 0; run < 2; ++run) {
    // The "/./" added here must be gone from the returned path.
    const auto created = createOutputDirectory(deep + "/./");
    ASSERT_TRUE(created.path) << created.failure;
    EXPECT_EQ(created.path->native(), deep);
    EXPECT_TRUE(isFolderChain(temp.path().string(), deep));
  }
}

TEST(OutputDirectory, CreatesMissingParentsAndReportsWhatStopsIt) {
  testing::TempDir temp;
  std::ofstream(temp.path() / "plain") << "a file";
  // Nothing creates "missing", so the link stays dangling and making "sub" through it fails.
  fs::create_directory_symlink(temp.path() / "missing", temp.path() / "dangling");
  const struct {
    fs::path outDir;
    std::string failure;
  } cases[] = {
      {temp.path() / "a/b/c", ""},
      {temp.path() / "a/b/../d", ""},
      {temp.path() / "plain", "Not a directory"},
      {temp.path() / "plain/sub", "Not a directory"},
      {temp.path() / "dangling/sub", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto created = createOutputDirectory(c.outDir.native());
    EXPECT_EQ(created.failure, c.failure) << c.outDir;
    EXPECT_EQ(created.path.has_value(), c.failure.empty()) << c.outDir;
    if (created.path) {
      EXPECT_TRUE(fs::is_directory(c.outDir)) << c.outDir;
    }
  }
  // "a/b/../d" leads here because the case before it has made a/b, a real folder and not a link.
  EXPECT_TRUE(fs::is_directory(temp.path() / "a/d"));
}

}  // namespace
}  // namespace kel::exporting
