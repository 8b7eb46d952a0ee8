#include "folderlib/test_support/folder_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kel::folderlib::testing {

FolderFixture::FolderFixture() : root_(temp_.path() / "Pictures") {
  std::filesystem::create_directories(root_);
}

std::filesystem::path FolderFixture::write(const std::string& relativePath,
                                           std::string_view content) {
  const auto path = root_ / relativePath;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::filesystem::path FolderFixture::makeFolder(const std::string& relativePath) {
  const auto path = root_ / relativePath;
  std::filesystem::create_directories(path);
  return path;
}

void FolderFixture::link(const std::string& target, const std::string& relativePath) {
  const auto path = root_ / relativePath;
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_symlink(target, path);
}

void FolderFixture::setModified(const std::string& relativePath, photos::Instant time) {
  const auto micros = time.time_since_epoch().count();
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(micros / 1000000);
  times[1].tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  if (::utimensat(AT_FDCWD, (root_ / relativePath).c_str(), times, 0) != 0) {
    throw std::runtime_error("utimensat failed");
  }
}

photos::Instant utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date = std::chrono::year(year) / month / day;
  return photos::Instant(date) + hours(hour) + minutes(minute) + seconds(second);
}

}  // namespace kel::folderlib::testing

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel::folderlib::testing {

bool canSwitchUser() { return ::geteuid() == 0; }

int runAsNobody(const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(254);
    ::_exit(work());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void openForEveryone(const std::filesystem::path& path) {
  for (auto p = path; p.has_relative_path(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    std::filesystem::permissions(
        p, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
  }
}

}  // namespace kel::folderlib::testing
