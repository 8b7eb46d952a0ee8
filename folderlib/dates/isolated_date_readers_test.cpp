#include "folderlib/dates/isolated_date_readers.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>

#include "folderlib/dates/reader_program/capture_date.h"
#include "tests/support/process.h"

namespace kel::folderlib::dates {
namespace {

using namespace std::chrono;

// A date that depends on every byte of the path and on the kind, so a reply shows that the
// reader got the whole request: an instant for videos, a wall-clock time without a zone for
// photos.
parsers::CaptureTime dateOf(const std::string& path, parsers::MediaKind kind) {
  const unsigned long sum = std::accumulate(
      path.begin(), path.end(), 0UL, [](unsigned long s, char c) { return s * 31 + (c & 0xFF); });
  const microseconds value =
      seconds{static_cast<long>(path.size()) * 1000 + static_cast<long>(sum & 0xFFFFF)} +
      microseconds{kind == parsers::MediaKind::video ? 7 : 0};
  return kind == parsers::MediaKind::video ? parsers::CaptureTime::instant(photos::Instant{value})
                                           : parsers::CaptureTime::wallClock(value);
}

// Crashes, hangs or throws on chosen file names; answers dateOf otherwise.
std::optional<parsers::CaptureTime> misbehavingReader(const std::filesystem::path& file,
                                                      parsers::MediaKind kind) {
  const std::string name = file.filename().string();
  if (name == "segv") std::raise(SIGSEGV);
  if (name == "abort") std::abort();
  if (name == "exit") std::_Exit(3);
  if (name == "hang") std::this_thread::sleep_for(seconds{60});
  if (name == "throw") throw std::runtime_error("bad file");
  if (name == "none") return std::nullopt;
  return dateOf(file.string(), kind);
}

// Long enough that a reader answering on a loaded machine (or under a sanitizer) is not taken for
// hung; every "hang" costs this much.
constexpr milliseconds kShortTimeout{1000};

// The same, for readers of which some also crash: under a sanitizer a crashing reader first
// writes its report (a symbolised stack), which can take seconds on a loaded machine, and a crash
// slower than the limit would be taken for a hang.
#ifdef KEL_SANITIZED
constexpr milliseconds kCrashingTimeout{15000};
#else
constexpr milliseconds kCrashingTimeout = kShortTimeout;
#endif

std::vector<ReaderRequest> requestsFor(const std::vector<std::string>& names) {
  std::vector<ReaderRequest> requests;
  for (const auto& name : names) {
    requests.push_back({std::filesystem::path("/photos") / name, requests.size() % 3 == 0
                                                                     ? parsers::MediaKind::video
                                                                     : parsers::MediaKind::photo});
  }
  return requests;
}

using Answer = parsers::DateAnswer<parsers::CaptureTime>;

// What misbehavingReader answers through the readers: a file that crashed or failed its reader
// has no date (it would fail again), one that hangs it times out.
std::vector<Answer> expectedFor(const std::vector<ReaderRequest>& requests) {
  std::vector<Answer> expected;
  for (const auto& request : requests) {
    const std::string name = request.file.filename().string();
    const bool fails =
        name == "segv" || name == "abort" || name == "exit" || name == "throw" || name == "none";
    expected.push_back(name == "hang" ? Answer::unknown(parsers::UnknownDate::timedOut)
                       : fails        ? Answer::none()
                                      : Answer::known(dateOf(request.file.string(), request.kind)));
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
  const auto answers = readers.readAll(requests);
  EXPECT_EQ(answers, expectedFor(requests));
  // A file that crashed its reader would crash it again: its answer stands.
  for (const auto& answer : answers) EXPECT_TRUE(answer.isKnown());
  // The replacement readers go on serving later calls.
  const auto again = requestsFor({"a.jpg", "segv", "b.mov"});
  EXPECT_EQ(readers.readAll(again), expectedFor(again));
}

TEST(IsolatedDateReadersTest, HangingFileTimesOutWhileTheOthersGoOn) {
  for (const int processes : {1, 2}) {
    IsolatedDateReaders readers(misbehavingReader, processes, kShortTimeout);
    const auto requests = requestsFor({"a.jpg", "hang", "b.jpg", "c.jpg", "hang", "hang", "d"});
    const auto answers = readers.readAll(requests);
    EXPECT_EQ(answers, expectedFor(requests)) << processes << " processes";
    const std::optional<parsers::UnknownDate> answered;
    const std::optional<parsers::UnknownDate> hung = parsers::UnknownDate::timedOut;
    std::vector<std::optional<parsers::UnknownDate>> unknown;
    for (const auto& answer : answers) unknown.push_back(answer.whyUnknown());
    EXPECT_EQ(unknown, (std::vector{answered, hung, answered, answered, hung, hung, answered}));
    EXPECT_EQ(readers.startFailure(), std::nullopt);
  }
}

// A device whose reads hung twice is not read again in this run: a share that stopped answering
// costs the time limit twice, not once per file. Other devices, and files of no known device,
// are read as before.
TEST(IsolatedDateReadersTest, DeviceThatHungTwiceIsSkippedForTheRun) {
  IsolatedDateReaders readers(misbehavingReader, 1, kShortTimeout);
  // Why each request is not answered; nullopt for one a reader answered.
  const std::optional<parsers::UnknownDate> answered;
  const std::optional<parsers::UnknownDate> hung = parsers::UnknownDate::timedOut;
  const std::optional<parsers::UnknownDate> skipped = parsers::UnknownDate::skipped;
  struct Call {
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> files;
    std::vector<std::optional<parsers::UnknownDate>> unknown;
  };
  const std::vector<Call> calls = {
      {{{"a.jpg", 1},
        {"hang", 1},
        {"b.jpg", 2},
        {"hang", 1},
        {"c.jpg", 1},
        {"hang", 2},
        {"d.jpg", 2},
        {"hang", std::nullopt},
        {"hang", std::nullopt},
        {"e.jpg", std::nullopt}},
       {answered, hung, answered, hung, skipped, hung, answered, hung, hung, answered}},
      // Later calls of the same run remember the counts.
      {{{"f.jpg", 1}, {"hang", 2}, {"g.jpg", 2}, {"h.jpg", std::nullopt}},
       {skipped, hung, skipped, answered}},
  };
  for (const auto& call : calls) {
    std::vector<ReaderRequest> requests;
    for (const auto& [name, device] : call.files) {
      requests.push_back(
          {std::filesystem::path("/photos") / name, parsers::MediaKind::photo, device});
    }
    std::vector<Answer> expected;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      expected.push_back(call.unknown[i] ? Answer::unknown(*call.unknown[i])
                                         : expectedFor({requests[i]})[0]);
    }
    EXPECT_EQ(readers.readAll(requests), expected);
  }
}

// A call that fails part way (here the wait for the readers: a descriptor limit below the
// readers waited on makes it fail) leaves no reader with a request of it, so the next call gets
// its own files' dates, never a late answer to the failed call given to another file.
TEST(IsolatedDateReadersTest, CallAfterAFailedCallGetsNoAnswerOfIt) {
#ifdef KEL_SANITIZED
  // The failure is made by a descriptor limit of 1, under which a sanitizer's own checks cannot
  // open what they read (the undefined-behaviour check of a thrown exception's type reads the
  // memory map) and report a fault of their own.
  GTEST_SKIP() << "a descriptor limit of 1 leaves the sanitizer's runtime no descriptor";
#endif
  IsolatedDateReaders readers(
      [](const std::filesystem::path& file,
         parsers::MediaKind kind) -> std::optional<parsers::CaptureTime> {
        if (file.filename().string().starts_with("slow")) {
          std::this_thread::sleep_for(milliseconds{300});
        }
        return dateOf(file.string(), kind);
      },
      2, seconds{10});
  const auto first = requestsFor({"a.jpg", "b.jpg"});
  ASSERT_EQ(readers.readAll(first), expectedFor(first));

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit lowered = limit;
  lowered.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_THROW(readers.readAll(requestsFor({"slow1.jpg", "slow2.jpg"})), std::system_error);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  const auto later = requestsFor({"c.jpg", "d.jpg"});
  EXPECT_EQ(readers.readAll(later), expectedFor(later));
}

// Readers that answer only once `count` of them are inside at the same time: each leaves its
// file in the folder and waits, up to a limit, for the folder to hold `count` files.
CaptureDateFunction meetingReaders(std::size_t count) {
  return [count](const std::filesystem::path& file,
                 parsers::MediaKind kind) -> std::optional<parsers::CaptureTime> {
    std::ofstream(file) << "here";
    const auto deadline = steady_clock::now() + seconds{20};
    while (steady_clock::now() < deadline) {
      const auto entries = std::distance(std::filesystem::directory_iterator(file.parent_path()),
                                         std::filesystem::directory_iterator());
      if (static_cast<std::size_t>(entries) >= count) return dateOf(file.string(), kind);
      std::this_thread::sleep_for(milliseconds{5});
    }
    return std::nullopt;
  };
}

// Widened, the readers keep that many requests in flight at once, as files on a share need.
TEST(IsolatedDateReadersTest, WidenedReadersKeepThatManyRequestsInFlight) {
  const testing::TempDir temp;
  IsolatedDateReaders readers(meetingReaders(4), 1, seconds{30});
  readers.widen(4);
  readers.widen(2);  // never fewer than before
  std::vector<ReaderRequest> requests;
  for (int i = 0; i < 4; ++i) requests.push_back({temp.path() / std::to_string(i)});
  std::vector<Answer> expected;
  for (const auto& request : requests) {
    expected.push_back(Answer::known(dateOf(request.file.string(), request.kind)));
  }
  EXPECT_EQ(readers.readAll(requests), expected);
}

TEST(IsolatedDateReadersTest, PathsOfAnyBytesAndLengthArriveWhole) {
  IsolatedDateReaders readers(misbehavingReader, 2, seconds{10});
  std::string everyByte;
  for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c == '/' ? 'x' : c);
  const std::vector<ReaderRequest> requests = {
      {"/photos/line\nbreak.jpg", parsers::MediaKind::photo},
      {"/photos/" + everyByte, parsers::MediaKind::video},
      {"/photos/\xFF\xFE invalid utf-8.heic", parsers::MediaKind::photo},
      {"", parsers::MediaKind::photo},
      {"/photos/" + std::string(200000, 'n'), parsers::MediaKind::photo},
      {"relative/name with spaces.mov", parsers::MediaKind::video},
  };
  EXPECT_EQ(readers.readAll(requests), expectedFor(requests));
  EXPECT_TRUE(readers.readAll({}).empty());
}

// Sidecars are read by the sidecar readers in the reader process, whatever its date function;
// the same file asked for as a photo goes to the date function.
TEST(IsolatedDateReadersTest, SidecarsAreReadWithTheSidecarReaders) {
  const kel::testing::TempDir dir;
  const auto xmp = dir.path() / "IMG_1.xmp";
  std::ofstream(xmp) << R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
                        R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                        R"(<rdf:Description xmlns:exif="http://ns.adobe.com/exif/1.0/" )"
                        R"(exif:DateTimeOriginal="2019-05-04T06:51:47"/></rdf:RDF></x:xmpmeta>)";
  const auto json = dir.path() / "IMG_2.jpg.json";
  std::ofstream(json) << R"({"photoTakenTime":{"timestamp":"1577880000"}})";
  const auto noDate = dir.path() / "IMG_3.xmp";
  std::ofstream(noDate) << "<x:xmpmeta/>";
  IsolatedDateReaders readers(misbehavingReader, 1, seconds{10});
  const std::vector<ReaderRequest> requests = {
      {xmp, parsers::MediaKind::photo, std::nullopt, parsers::SidecarFormat::xmp},
      {json, parsers::MediaKind::photo, std::nullopt, parsers::SidecarFormat::takeout},
      {noDate, parsers::MediaKind::photo, std::nullopt, parsers::SidecarFormat::xmp},
      {xmp, parsers::MediaKind::photo},
  };
  const std::vector<Answer> expected = {
      Answer::found(parsers::CaptureTime::wallClock(sys_days{2019y / 5 / 4}.time_since_epoch() +
                                                    6h + 51min + 47s)),
      Answer::found(parsers::CaptureTime::instant(photos::Instant{seconds{1577880000}})),
      Answer::none(),
      Answer::known(dateOf(xmp.string(), parsers::MediaKind::photo)),
  };
  EXPECT_EQ(readers.readAll(requests), expected);
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

const std::filesystem::path kReaderProgram = KEL_READER_PROGRAM;

// Readers made one way, with requests they answer and the answers expected.
struct ReadersCase {
  std::string name;
  std::function<std::unique_ptr<IsolatedDateReaders>()> make;
  std::vector<ReaderRequest> requests;
  std::vector<Answer> expected;
};

std::vector<Answer> readInProcess(const std::vector<ReaderRequest>& requests) {
  std::vector<Answer> dates;
  for (const auto& request : requests) {
    dates.push_back(Answer::known(reader_program::readCaptureDate(request.file, request.kind)));
  }
  return dates;
}

// The reader program on camera files, one of them unreadable as what it claims to be.
ReadersCase programCase() {
  const auto samples = testing::samplesDir();
  const std::vector<ReaderRequest> requests = {
      {samples / "RIFF.avi", parsers::MediaKind::video},
      {samples / "Canon1DmkIII.jpg", parsers::MediaKind::video},
      {samples / "IMG_5195.HEIC", parsers::MediaKind::photo}};
  return {"reader program",
          [] { return std::make_unique<IsolatedDateReaders>(kReaderProgram, 2, seconds{30}); },
          requests, readInProcess(requests)};
}

// As a subreaper the test process inherits any reader the readers' own parent left behind, so
// after the readers end it must have no child left, running or unreaped.
TEST(IsolatedDateReadersTest, EndingLeavesNoProcessOrDescriptor) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto misbehaving = requestsFor({"a", "segv", "hang", "b", "abort", "c"});
  for (const auto& test : {ReadersCase{"reader function",
                                       [] {
                                         return std::make_unique<IsolatedDateReaders>(
                                             misbehavingReader, 2, kCrashingTimeout);
                                       },
                                       misbehaving, expectedFor(misbehaving)},
                           programCase()}) {
    SCOPED_TRACE(test.name);
    const std::size_t descriptorsBefore = openDescriptors();
    {
      const auto readers = test.make();
      EXPECT_EQ(readers->readAll(test.requests), test.expected);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
  }
}

std::vector<pid_t> childrenOf(pid_t pid) {
  const auto id = std::to_string(pid);
  std::ifstream list("/proc/" + id + "/task/" + id + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// Whether process `pid` has a file of `folder` open.
bool holdsFileIn(pid_t pid, const std::filesystem::path& folder) {
  const auto descriptors = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  std::filesystem::directory_iterator entries(descriptors, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(entries->path(), unreadable);
    if (!unreadable && target.parent_path() == folder) return true;
  }
  return false;
}

// A reader stuck on a file ends when the process that owns the readers is killed, and so does
// the process that started it (the owner's only child), or the reader ends even when that
// process is killed at the same moment.
TEST(IsolatedDateReadersTest, KilledOwnerTakesItsReadersAlong) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const auto& [program, killSpawner] : {std::pair{false, true}, std::pair{true, true},
                                             std::pair{false, false}, std::pair{true, false}}) {
    SCOPED_TRACE(std::string(program ? "reader program" : "reader function") +
                 (killSpawner ? ", spawner killed too" : ""));
    const testing::TempDir dir;
    const auto folder = std::filesystem::canonical(dir.path());
    // The video reader blocks on a pipe that has a writer (this process) but no data.
    std::vector<int> writers;
    for (const char* name : {"stuck1", "stuck2"}) {
      ASSERT_EQ(mkfifo((folder / name).c_str(), 0600), 0);
      writers.push_back(open((folder / name).c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_GE(writers.back(), 0);
    }
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      const auto readers = program
                               ? std::make_unique<IsolatedDateReaders>(kReaderProgram, 2, hours{1})
                               : std::make_unique<IsolatedDateReaders>(
                                     reader_program::readCaptureDateInFull, 2, hours{1});
      readers->readAll({{folder / "stuck1", parsers::MediaKind::video},
                        {folder / "stuck2", parsers::MediaKind::video}});
      std::_Exit(0);
    }
    const auto limit = steady_clock::now() + seconds{20};
    pid_t spawner = 0;
    for (;;) {
      const auto ownerChildren = childrenOf(owner);
      if (ownerChildren.size() == 1) {
        spawner = ownerChildren[0];
        const auto readers = childrenOf(spawner);
        if (readers.size() == 2 && holdsFileIn(readers[0], folder) &&
            holdsFileIn(readers[1], folder)) {
          break;
        }
      }
      ASSERT_LT(steady_clock::now(), limit) << "the readers did not take their files";
      std::this_thread::sleep_for(milliseconds{20});
    }
    kill(owner, SIGKILL);
    if (killSpawner) kill(spawner, SIGKILL);
    // Reap the owner, then whatever of its processes land here; all must end within the limit.
    for (;;) {
      const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
      if (reaped < 0) break;
      ASSERT_LT(steady_clock::now(), limit) << "a reader outlived its owner";
      if (reaped == 0) std::this_thread::sleep_for(milliseconds{20});
    }
    EXPECT_EQ(errno, ECHILD);
    for (const int writer : writers) close(writer);
  }
}

// The readers hold no copy of the parent's descriptors (a pipe's reader would never see its end)
// and write nothing into the parent's standard output or error.
TEST(IsolatedDateReadersTest, ReadersKeepNoParentDescriptorAndWriteNothing) {
  const std::vector<ReaderRequest> writing = {{"a", parsers::MediaKind::photo},
                                              {"segv", parsers::MediaKind::photo}};
  // Nothing here hangs: a long limit keeps a slow crash (a sanitizer's report) a crash.
  for (const auto& test : {
           ReadersCase{
               "reader function",
               [] {
                 return std::make_unique<IsolatedDateReaders>(
                     [](const std::filesystem::path& file,
                        parsers::MediaKind) -> std::optional<parsers::CaptureTime> {
                       std::fputs("reader output\n", stdout);
                       std::fflush(stdout);
                       std::fputs("reader message\n", stderr);
                       if (file == "segv") std::raise(SIGSEGV);
                       return parsers::CaptureTime::instant(photos::Instant{});
                     },
                     2, seconds{30});
               },
               writing,
               {Answer::found(parsers::CaptureTime::instant(photos::Instant{})), Answer::none()}},
           programCase(),
       }) {
    SCOPED_TRACE(test.name);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    {
      const auto readers = test.make();
      dup2(savedOut, STDOUT_FILENO);
      dup2(savedErr, STDERR_FILENO);
      close(pipeEnds[1]);
      EXPECT_EQ(readers->readAll(test.requests), test.expected);
      char byte;
      EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0) << "a reader holds the pipe or wrote into it";
    }
    close(pipeEnds[0]);
    close(savedOut);
    close(savedErr);
  }
}

// Allocates and takes a lock without pause on a thread of its own, as the tool's workers may
// while the readers start.
class BusyThread {
 public:
  BusyThread()
      : thread_([this] {
          std::vector<std::unique_ptr<std::string>> held;
          while (!stop_) {
            const std::lock_guard lock(mutex_);
            held.push_back(std::make_unique<std::string>(1000, 'x'));
            if (held.size() > 64) held.clear();
            ++rounds_;
          }
        }) {
    while (rounds_ == 0) std::this_thread::yield();
  }
  ~BusyThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> stop_ = false;
  std::atomic<long> rounds_ = 0;
  std::thread thread_;
};

TEST(IsolatedDateReadersTest, RealReaderMatchesTheInProcessReader) {
  setenv("TZ", "UTC", 1);
  tzset();
  const auto samples = testing::samplesDir();
  std::vector<ReaderRequest> requests;
  for (const auto& [name, kind] : {std::pair{"Canon1DmkIII.jpg", parsers::MediaKind::photo},
                                   std::pair{"no-exif.jpg", parsers::MediaKind::photo},
                                   std::pair{"IMG_5195.HEIC", parsers::MediaKind::photo},
                                   std::pair{"mp42-hvc1.mp4", parsers::MediaKind::video},
                                   std::pair{"RIFF.avi", parsers::MediaKind::video}}) {
    requests.push_back({samples / name, kind});
  }
  const auto expected = readInProcess(requests);
  EXPECT_TRUE(expected[0].hasDate());
  EXPECT_TRUE(expected[3].hasDate());
  {
    IsolatedDateReaders readers(reader_program::readCaptureDate);
    EXPECT_EQ(readers.readAll(requests), expected);
  }
  // The same through the reader program the tool runs, started while another thread works.
  const BusyThread busy;
  IsolatedDateReaders program(kReaderProgram);
  EXPECT_EQ(program.readAll(requests), expected);
  EXPECT_EQ(program.startFailure(), std::nullopt);
  EXPECT_EQ(program.readAll(requests), expected) << "the program's readers serve many requests";
}

// A reader program that cannot run, or ends or hangs before it starts any reader, leaves every
// date unread (a repaired installation reads them on a later run), says why, and leaves nothing
// behind.
TEST(IsolatedDateReadersTest, ReaderProgramThatCannotStartLeavesDatesUnsettled) {
  const testing::TempDir dir;
  const auto script = [&](const std::string& name, const std::string& body,
                          std::filesystem::perms perms) {
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, perms);
    return path;
  };
  const auto runnable = std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec;
  const std::pair<std::filesystem::path, std::string> programs[] = {
      {dir.path() / "missing-reader", "No such file or directory"},
      {script("not-executable", "exit 0", std::filesystem::perms::owner_read), "Permission denied"},
      {script("exits", "exit 3", runnable), "it ended without starting a reader"},
      {script("crashes", "kill -SEGV $$", runnable), "it ended without starting a reader"},
      {script("hangs", "exec sleep 60", runnable), "it did not answer within 2 s"},
  };
  const auto samples = testing::samplesDir();
  const std::vector<ReaderRequest> requests = {
      {samples / "Canon1DmkIII.jpg", parsers::MediaKind::photo},
      {samples / "mp42-hvc1.mp4", parsers::MediaKind::video}};
  for (const auto& [program, why] : programs) {
    SCOPED_TRACE(program.filename().string());
    const std::size_t descriptorsBefore = openDescriptors();
    {
      IsolatedDateReaders readers(program, 2, kShortTimeout);
      for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(readers.readAll(requests),
                  std::vector<Answer>(2, Answer::unknown(parsers::UnknownDate::noReader)));
      }
      EXPECT_EQ(readers.startFailure(), why);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
  }
}

}  // namespace
}  // namespace kel::folderlib::dates
