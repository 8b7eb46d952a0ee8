// Builds small folder libraries on disk for tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "photos/photo_library.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::folderlib::testing {

using kel::testing::readFileBytes;
using kel::testing::sortedEntryNames;

// A scratch library root below a temporary folder.
class FolderFixture {
 public:
  FolderFixture();
  const std::filesystem::path& root() const { return root_; }

  // Writes a file (with missing parents) below the root; returns its path.
  std::filesystem::path write(const std::string& relativePath, std::string_view content = "x");
  std::filesystem::path makeFolder(const std::string& relativePath);
  void link(const std::string& target, const std::string& relativePath);
  // Sets the file's modification time.
  void setModified(const std::string& relativePath, photos::Instant time);

  std::filesystem::path scratch() const { return temp_.path(); }

 private:
  kel::testing::TempDir temp_;
  std::filesystem::path root_;
};

// The instant of a UTC calendar time.
photos::Instant utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                    int second = 0);

}  // namespace kel::folderlib::testing

namespace kel::folderlib::testing {

// True when the test runs as root and can therefore act as another user.
bool canSwitchUser();

// Runs work in a child process as user and group 65534 (nobody) without supplementary groups;
// returns what work returned, or -1 when the child did not exit normally. Only for root.
int runAsNobody(const std::function<int()>& work);

// Opens a folder and what is above it for everyone, so that another user can reach it.
void openForEveryone(const std::filesystem::path& path);

}  // namespace kel::folderlib::testing
