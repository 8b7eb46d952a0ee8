/*
 * Lets a root test act as an unprivileged user, either in a forked child or through a command line
 * for setpriv. Both ways drop the supplementary groups and switch group and user to the same id.
 * Folders on the way to the test's files may first need opening to that user.
 */
#include "tests/support/other_user.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kel::testing {

bool canSwitchUser() { return ::geteuid() == 0; }

bool becomeNobody() {
  // The user goes last: after it the process has no right left to change its groups.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

int runAsNobody(const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!becomeNobody()) ::_exit(254);
    ::_exit(work());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> commandAsNobody(const std::vector<std::string>& argv) {
  const std::string id = std::to_string(kNobody);
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                      "--clear-groups"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

void openForEveryone(const std::filesystem::path& path) {
  // For /tmp/a/f with f a regular file, f is skipped, /tmp/a and /tmp are opened, and the loop
  // stops at the root.
  for (auto p = path; p.has_relative_path(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    std::filesystem::permissions(
        p, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
  }
}

}  // namespace kel::testing
