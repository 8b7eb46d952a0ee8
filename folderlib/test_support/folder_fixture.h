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
#include "tests/support/other_user.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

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

using kel::testing::canSwitchUser;
using kel::testing::openForEveryone;
using kel::testing::runAsNobody;

}  // namespace kel::folderlib::testing
