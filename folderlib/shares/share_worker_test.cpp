#include "folderlib/shares/share_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "folderlib/shares/share_copy.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kel::folderlib::shares {
namespace {

using namespace std::chrono_literals;

// Calls of the test workers: 'e' echoes the request with the file passed along opened by the
// worker, 'p' answers the worker's pid, 'o' whether a descriptor is open in the worker, 'h'
// never answers, 'x' ends the worker.
ShareCalls testCalls(const std::filesystem::path& file) {
  return {
      {'e',
       [file](int socket) {
         const auto request = receiveCall(socket);
         if (!request) return;
         sendResult(socket, request->bytes, ::open(file.c_str(), O_RDONLY | O_CLOEXEC));
       }},
      {'p',
       [](int socket) {
         if (!receiveCall(socket)) return;
         sendResult(socket, std::to_string(::getpid()));
       }},
      {'o',
       [](int socket) {
         const auto request = receiveCall(socket);
         if (!request) return;
         const int fd = std::stoi(request->bytes);
         sendResult(socket, ::fcntl(fd, F_GETFD) == -1 ? "closed" : "open");
       }},
      {'h',
       [](int socket) {
         if (!receiveCall(socket)) return;
         for (;;) ::pause();
       }},
      {'x', [](int) { ::_exit(0); }},
      {kCopyCall, answerCopyCall},
  };
}

std::unique_ptr<ShareWorker> startWorker(const std::filesystem::path& file = "/dev/null") {
  auto worker = ShareWorker::start(testCalls(file));
  EXPECT_NE(worker, nullptr);
  return worker;
}

// A call brings back the worker's bytes, however large, and the descriptor it opened; the next
// call runs on the same worker.
TEST(ShareWorker, BringsBackTheBytesAndTheDescriptorTheWorkerSent) {
  const testing::TempDir dir;
  const auto file = testing::writeFile(dir.path() / "note.txt", "opened by the worker");
  auto worker = startWorker(file);
  ASSERT_NE(worker, nullptr);
  // Larger than a socket's buffer, so the reply arrives in many pieces.
  std::string large;
  for (int i = 0; large.size() < (1u << 20) + 3; ++i) large += std::to_string(i) + ";";
  auto answer = worker->call('e', large, {}, 10s);
  ASSERT_EQ(answer.error, 0);
  EXPECT_EQ(answer.bytes, large);
  ASSERT_TRUE(answer.fd);
  char text[64] = {};
  EXPECT_EQ(::pread(answer.fd.get(), text, sizeof text, 0), 20);
  EXPECT_EQ(std::string(text), "opened by the worker");

  const auto first = worker->call('p', "", {}, 10s);
  const auto second = worker->call('p', "", {}, 10s);
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(first.bytes, second.bytes);
  EXPECT_NE(first.bytes, std::to_string(::getpid()));
}

// A worker stuck in a call is given up after the limit, and the next call gets a new one; a
// worker that ends without answering is a broken call. Workers hold none of the caller's
// descriptors (a pipe held open would keep a reader of the tool's output waiting).
TEST(ShareWorker, WorkerThatDoesNotAnswerIsGivenUpAndHoldsNoDescriptorOfTheCaller) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const system::UniqueFd reading(pipe[0]);
  const system::UniqueFd writing(pipe[1]);
  auto worker = startWorker();
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->call('o', std::to_string(writing.get()), {}, 10s).bytes, "closed");
  const auto before = worker->call('p', "", {}, 10s).bytes;

  const auto started = std::chrono::steady_clock::now();
  const auto stuck = worker->call('h', "", {}, 200ms);
  EXPECT_EQ(stuck.error, ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  const auto after = worker->call('p', "", {}, 10s);
  EXPECT_EQ(after.error, 0);
  EXPECT_NE(after.bytes, before);

  EXPECT_EQ(worker->call('x', "", {}, 10s).error, EPIPE);
  EXPECT_EQ(worker->call('p', "", {}, 10s).error, 0);
}

// Workers are forks of the tool, so they are made only while it runs one thread.
TEST(ShareWorker, RefusesToStartWhenTheProcessHasASecondThread) {
  std::atomic<bool> stop = false;
  std::thread other([&] {
    while (!stop) std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(ShareWorker::start(testCalls("/dev/null")), nullptr);
  stop = true;
  other.join();
  EXPECT_NE(ShareWorker::start(testCalls("/dev/null")), nullptr);
}

system::UniqueFd openFile(const std::filesystem::path& path, int flags) {
  return system::UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
}

TEST(ShareCopy, CopiesEveryByteAndReportsThem) {
  const testing::TempDir dir;
  std::string content;
  for (int i = 0; content.size() < (3u << 20) + 17; ++i) content += std::to_string(i) + ",";
  const auto source = testing::writeFile(dir.path() / "source.bin", content);
  const auto from = openFile(source, O_RDONLY);
  const auto to = openFile(dir.path() / "copy.bin", O_WRONLY | O_CREAT);
  auto worker = startWorker();
  ASSERT_NE(worker, nullptr);
  off_t reported = 0;
  int reports = 0;
  EXPECT_EQ(copyByWorker(*worker, from.get(), to.get(), 10s,
                         [&](off_t bytes) {
                           reported += bytes;
                           ++reports;
                         }),
            0);
  EXPECT_EQ(testing::readFileBytes(dir.path() / "copy.bin"), content);
  EXPECT_EQ(reported, static_cast<off_t>(content.size()));
  EXPECT_GT(reports, 1) << "a share's progress is reported block by block";
}

// A source that never delivers (here a pipe whose writer stays silent) is given up after the
// limit; the bytes that came before it are reported.
TEST(ShareCopy, SourceThatStopsDeliveringTimesOut) {
  const testing::TempDir dir;
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const system::UniqueFd reading(pipe[0]), writing(pipe[1]);
  ASSERT_EQ(::write(writing.get(), "first", 5), 5);
  const auto to = openFile(dir.path() / "copy.bin", O_WRONLY | O_CREAT);
  auto worker = startWorker();
  ASSERT_NE(worker, nullptr);
  off_t reported = 0;
  EXPECT_EQ(copyByWorker(*worker, reading.get(), to.get(), 200ms,
                         [&](off_t bytes) { reported += bytes; }),
            ETIMEDOUT);
  EXPECT_EQ(reported, 5);
}

TEST(ShareCopy, ReadAndWriteErrorsComeBackAsErrno) {
  const testing::TempDir dir;
  const auto folder = openFile(dir.path(), O_RDONLY | O_DIRECTORY);
  const auto source = testing::writeFile(dir.path() / "source.bin", "data");
  const auto from = openFile(source, O_RDONLY);
  const auto readOnly = openFile(source, O_RDONLY);
  const auto to = openFile(dir.path() / "copy.bin", O_WRONLY | O_CREAT);
  auto worker = startWorker();
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(copyByWorker(*worker, folder.get(), to.get(), 10s, [](off_t) {}), EISDIR);
  EXPECT_EQ(copyByWorker(*worker, from.get(), readOnly.get(), 10s, [](off_t) {}), EBADF);
}

}  // namespace
}  // namespace kel::folderlib::shares
