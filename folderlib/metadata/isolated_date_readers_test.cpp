#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>

#include "folderlib/metadata/capture_date.h"
#include "tests/support/process.h"

namespace kel::folderlib {
namespace {

using namespace std::chrono;

// A date that depends on every byte of the path and on the kind, so a reply shows that the
// reader got the whole request.
photos::Instant dateOf(const std::string& path, MediaKind kind) {
  const unsigned long sum = std::accumulate(
      path.begin(), path.end(), 0UL, [](unsigned long s, char c) { return s * 31 + (c & 0xFF); });
  return photos::Instant{
      seconds{static_cast<long>(path.size()) * 1000 + static_cast<long>(sum & 0xFFFFF)} +
      microseconds{kind == MediaKind::video ? 7 : 0}};
}

// Crashes, hangs or throws on chosen file names; answers dateOf otherwise.
std::optional<photos::Instant> misbehavingReader(const std::filesystem::path& file,
                                                 MediaKind kind) {
  const std::string name = file.filename().string();
  if (name == "segv") std::raise(SIGSEGV);
  if (name == "abort") std::abort();
  if (name == "exit") std::_Exit(3);
  if (name == "hang") std::this_thread::sleep_for(seconds{60});
  if (name == "throw") throw std::runtime_error("bad file");
  if (name == "none") return std::nullopt;
  return dateOf(file.string(), kind);
}

constexpr milliseconds kShortTimeout{300};

std::vector<DateRequest> requestsFor(const std::vector<std::string>& names) {
  std::vector<DateRequest> requests;
  for (const auto& name : names) {
    requests.push_back({std::filesystem::path("/photos") / name,
                        requests.size() % 3 == 0 ? MediaKind::video : MediaKind::photo});
  }
  return requests;
}

std::vector<std::optional<photos::Instant>> expectedFor(const std::vector<DateRequest>& requests) {
  std::vector<std::optional<photos::Instant>> expected;
  for (const auto& request : requests) {
    const std::string name = request.file.filename().string();
    const bool fails = name == "segv" || name == "abort" || name == "exit" || name == "hang" ||
                       name == "throw" || name == "none";
    expected.push_back(fails ? std::nullopt
                             : std::optional(dateOf(request.file.string(), request.kind)));
  }
  return expected;
}

TEST(IsolatedDateReadersTest, CrashingOrFailingFilesLoseOnlyTheirOwnDate) {
  // Nothing here hangs; a long limit keeps a slow crash (a sanitizer's report) a crash.
  IsolatedDateReaders readers(misbehavingReader, 2, std::chrono::seconds(30));
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("photo" + std::to_string(i) + ".jpg");
  names[0] = "segv";
  names[5] = "abort";
  names[6] = "segv";
  names[7] = "exit";
  names[20] = "throw";
  names[21] = "none";
  names[39] = "abort";
  const auto requests = requestsFor(names);
  std::vector<bool> settled;
  EXPECT_EQ(readers.readAll(requests, &settled), expectedFor(requests));
  // A file that crashed its reader would crash it again: its answer stands.
  EXPECT_EQ(settled, std::vector<bool>(names.size(), true));
  // The replacement readers go on serving later calls.
  const auto again = requestsFor({"a.jpg", "segv", "b.mov"});
  EXPECT_EQ(readers.readAll(again), expectedFor(again));
}

TEST(IsolatedDateReadersTest, HangingFileTimesOutWhileTheOthersGoOn) {
  for (const int processes : {1, 2}) {
    IsolatedDateReaders readers(misbehavingReader, processes, kShortTimeout);
    const auto requests = requestsFor({"a.jpg", "hang", "b.jpg", "c.jpg", "hang", "hang", "d"});
    std::vector<bool> settled;
    EXPECT_EQ(readers.readAll(requests, &settled), expectedFor(requests))
        << processes << " processes";
    // A file that timed out may be read in time on another run.
    EXPECT_EQ(settled, (std::vector<bool>{true, false, true, true, false, false, true}));
  }
}

TEST(IsolatedDateReadersTest, PathsOfAnyBytesAndLengthArriveWhole) {
  IsolatedDateReaders readers(misbehavingReader, 2, seconds{10});
  std::string everyByte;
  for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c == '/' ? 'x' : c);
  const std::vector<DateRequest> requests = {
      {"/photos/line\nbreak.jpg", MediaKind::photo},
      {"/photos/" + everyByte, MediaKind::video},
      {"/photos/\xFF\xFE invalid utf-8.heic", MediaKind::photo},
      {"", MediaKind::photo},
      {"/photos/" + std::string(200000, 'n'), MediaKind::photo},
      {"relative/name with spaces.mov", MediaKind::video},
  };
  EXPECT_EQ(readers.readAll(requests), expectedFor(requests));
  EXPECT_TRUE(readers.readAll({}).empty());
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// As a subreaper the test process inherits any reader the readers' own parent left behind, so
// after the readers end it must have no child left, running or unreaped.
TEST(IsolatedDateReadersTest, EndingLeavesNoProcessOrDescriptor) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::size_t descriptorsBefore = openDescriptors();
  {
    IsolatedDateReaders readers(misbehavingReader, 2, kShortTimeout);
    const auto requests = requestsFor({"a", "segv", "hang", "b", "abort", "c"});
    EXPECT_EQ(readers.readAll(requests), expectedFor(requests));
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// A reader stuck on a file ends when the process that owns the readers is killed, even when the
// process that started it (the owner's only child) is killed at the same moment.
TEST(IsolatedDateReadersTest, KilledOwnerTakesItsReadersAlong) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Readers keep no descriptor of their owner's, so they mark their start with files.
  const testing::TempDir dir;
  const pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    IsolatedDateReaders readers(
        [](const std::filesystem::path& file, MediaKind) -> std::optional<photos::Instant> {
          std::ofstream{file};
          for (;;) pause();
        },
        2, hours{1});
    readers.readAll(
        {{dir.path() / "stuck1", MediaKind::photo}, {dir.path() / "stuck2", MediaKind::photo}});
    std::_Exit(0);
  }
  const auto limit = steady_clock::now() + seconds{20};
  while (!std::filesystem::exists(dir.path() / "stuck1") ||
         !std::filesystem::exists(dir.path() / "stuck2")) {
    ASSERT_LT(steady_clock::now(), limit) << "the readers did not start";
    std::this_thread::sleep_for(milliseconds{20});
  }
  std::ifstream children("/proc/" + std::to_string(owner) + "/task/" + std::to_string(owner) +
                         "/children");
  pid_t spawner = 0;
  ASSERT_TRUE(children >> spawner);
  kill(owner, SIGKILL);
  kill(spawner, SIGKILL);
  // Reap the owner, then whatever of its readers land here; all must be gone within the limit.
  for (;;) {
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0) break;
    ASSERT_LT(steady_clock::now(), limit) << "a reader outlived its owner";
    if (reaped == 0) std::this_thread::sleep_for(milliseconds{20});
  }
  EXPECT_EQ(errno, ECHILD);
}

// The readers hold no copy of the parent's descriptors (a pipe's reader would never see its end)
// and write nothing into the parent's standard output or error.
TEST(IsolatedDateReadersTest, ReadersKeepNoParentDescriptorAndWriteNothing) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(pipeEnds[1], STDOUT_FILENO);
  dup2(pipeEnds[1], STDERR_FILENO);
  {
    IsolatedDateReaders readers(
        [](const std::filesystem::path& file, MediaKind) -> std::optional<photos::Instant> {
          std::fputs("reader output\n", stdout);
          std::fflush(stdout);
          std::fputs("reader message\n", stderr);
          if (file == "segv") std::raise(SIGSEGV);
          return photos::Instant{};
        },
        2, kShortTimeout);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(pipeEnds[1]);
    EXPECT_EQ(readers.readAll({{"a", MediaKind::photo}, {"segv", MediaKind::photo}}),
              (std::vector<std::optional<photos::Instant>>{photos::Instant{}, std::nullopt}));
    char byte;
    EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0) << "a reader holds the pipe or wrote into it";
  }
  close(pipeEnds[0]);
  close(savedOut);
  close(savedErr);
}

TEST(IsolatedDateReadersTest, RealReaderMatchesTheInProcessReader) {
  setenv("TZ", "UTC", 1);
  tzset();
  const auto samples = testing::sourceDir() / ".." / "shared" / "samples";
  std::vector<DateRequest> requests;
  std::vector<std::optional<photos::Instant>> expected;
  for (const auto& [name, kind] :
       {std::pair{"Canon1DmkIII.jpg", MediaKind::photo}, std::pair{"no-exif.jpg", MediaKind::photo},
        std::pair{"IMG_5195.HEIC", MediaKind::photo}, std::pair{"mp42-hvc1.mp4", MediaKind::video},
        std::pair{"RIFF.avi", MediaKind::video}}) {
    requests.push_back({samples / name, kind});
    expected.push_back(readCaptureDate(samples / name, kind));
  }
  IsolatedDateReaders readers;
  EXPECT_EQ(readers.readAll(requests), expected);
  EXPECT_NE(expected[0], std::nullopt);
  // The same through the reader program the tool runs.
  IsolatedDateReaders program(std::filesystem::path(KEL_READER_PROGRAM));
  EXPECT_EQ(program.readAll(requests), expected);
  EXPECT_EQ(program.readAll(requests), expected) << "the program's readers serve many requests";
}

// A reader program that cannot start counts as a reader crashing on each file: no dates, no hang.
TEST(IsolatedDateReadersTest, MissingReaderProgramGivesNoDates) {
  const testing::TempDir dir;
  const auto samples = testing::sourceDir() / ".." / "shared" / "samples";
  IsolatedDateReaders readers(dir.path() / "missing-reader");
  const std::vector<DateRequest> requests = {{samples / "Canon1DmkIII.jpg", MediaKind::photo},
                                             {samples / "mp42-hvc1.mp4", MediaKind::video}};
  EXPECT_EQ(readers.readAll(requests),
            (std::vector<std::optional<photos::Instant>>{std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace kel::folderlib
