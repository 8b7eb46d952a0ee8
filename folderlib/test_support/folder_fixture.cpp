/*
 * Creates files, folders and links under a Pictures folder inside a temporary one, and builds
 * instants to date them with.
 */
#include "folderlib/test_support/folder_fixture.h"

namespace kel::folderlib::testing {

FolderFixture::FolderFixture() : root_(temp_.path() / "Pictures") {
  std::filesystem::create_directories(root_);
}

std::filesystem::path FolderFixture::write(const std::string& relativePath,
                                           std::string_view content) {
  return kel::testing::writeFile(root_ / relativePath, content);
}

std::filesystem::path FolderFixture::makeFolder(const std::string& relativePath) {
  const auto path = root_ / relativePath;
  std::filesystem::create_directories(path);
  return path;
}

void FolderFixture::link(const std::string& target, const std::string& relativePath) {
  const auto path = root_ / relativePath;
  // Creating a link does not create its missing parents.
  std::filesystem::create_directories(path.parent_path());
  // The target is stored as given, so a relative one resolves from the link's folder: "../../f" at
  // c/d/f means f below the root.
  std::filesystem::create_symlink(target, path);
}

void FolderFixture::setModified(const std::string& relativePath, photos::Instant time) {
  kel::testing::setModificationTime(root_ / relativePath, time);
}

photos::Instant utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  // The type is qualified because the parameter year hides it.
  const sys_days date = std::chrono::year(year) / month / day;
  return photos::Instant(date) + hours(hour) + minutes(minute) + seconds(second);
}

}  // namespace kel::folderlib::testing
