#include "processes/child_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "processes/spawner.h"
#include "system/replacement_file.h"
#include "system/socket_io.h"
#include "tests/support/temp_dir.h"

namespace kel::processes {
namespace {

using namespace std::chrono;

// What a child finds about itself: whether SIGTERM is caught, whether SIGTERM is blocked, which
// descriptors above the standard three it holds, and whether its standard output is /dev/null.
std::string describeSelf() {
  std::string report;
  struct sigaction action {};
  ::sigaction(SIGTERM, nullptr, &action);
  report += action.sa_handler == SIG_DFL ? "default;" : "caught;";
  sigset_t blocked;
  ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
  report += sigismember(&blocked, SIGTERM) ? "blocked;" : "open;";
  for (int fd = 3; fd < 64; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) report += std::to_string(fd) + ",";
  }
  struct stat out {};
  struct stat null {};
  const bool isNull = ::fstat(STDOUT_FILENO, &out) == 0 && ::stat("/dev/null", &null) == 0 &&
                      out.st_rdev == null.st_rdev && S_ISCHR(out.st_mode);
  report += isNull ? ";null" : ";other";
  return report;
}

void reportSelf(int socket) {
  const std::string report = describeSelf();
  system::sendAll(socket, report.data(), report.size());
}

std::string readAll(int socket) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(socket, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// A child started while an export's temporary file is armed for removal on SIGTERM runs none of
// the tool's handlers: a signal to the child ends it as a signal would end a new program, and the
// export's file stays. It starts with no signal blocked, its socket as descriptor 3 and nothing
// else, and /dev/null as its output.
TEST(ChildSetup, ChildStartedWhileACleanupIsArmedRunsNoHandlerOfTheTool) {
  const testing::TempDir dir;
  const system::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  system::ReplacementFile file;
  ASSERT_EQ(file.create(folder.get(), 0600, system::TemporaryKind::named), 0);
  const auto temporaries = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      count += entry.path().filename().string().starts_with(system::kTemporaryPrefix);
    }
    return count;
  };
  ASSERT_EQ(temporaries(), 1);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t previous;
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &term, &previous), 0);

  Spawner spawner(reportSelf);
  Child child = spawner.start(seconds{10});
  ASSERT_TRUE(child);
  EXPECT_EQ(readAll(child.socket.get()), "default;open;3,;null");

  Spawner waiting([](int socket) {
    char byte = 0;
    system::receiveAll(socket, &byte, 1);
  });
  Child target = waiting.start(seconds{10});
  ASSERT_TRUE(target);
  ASSERT_EQ(::kill(target.pid, SIGTERM), 0);
  char byte = 0;
  EXPECT_FALSE(system::receiveAll(target.socket.get(), &byte, 1)) << "the child did not end";
  EXPECT_EQ(temporaries(), 1) << "the child ran the tool's cleanup";
  ASSERT_EQ(::sigprocmask(SIG_SETMASK, &previous, nullptr), 0);
}

}  // namespace
}  // namespace kel::processes
