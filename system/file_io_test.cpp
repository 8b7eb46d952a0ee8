/*
 * Exercises the read and write loops on pipes, with real signals sent to the blocked thread, and
 * on a small file for offsets, end of file and errors. A helper thread sends the signals and then
 * lets the blocked call go on, by writing and closing or by draining the pipe.
 */
#include "system/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "system/unique_fd.h"
#include "tests/support/process.h"

namespace kel::system {
namespace {

// Each end has its own owner, so a test can close the write end alone and give the reader an end
// of file.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = UniqueFd(fds[0]);
    write = UniqueFd(fds[1]);
  }
};

// Installs a SIGUSR1 handler without SA_RESTART, so that a blocked read or write the signal
// reaches fails with EINTR instead of being resumed by the kernel.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) { ++delivered; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
  // Static because a signal handler receives no object. It is not reset between tests, so a test
  // compares it with a count taken earlier.
  static inline std::atomic<int> delivered{0};

 private:
  struct sigaction previous_ {};
};

// Signals `target` a few times while it blocks, then runs `finish` to let it go on.
template <typename Finish>
std::thread interruptThenFinish(pthread_t target, Finish finish) {
  // Both values are captured by copy, because this function returns while the thread is still
  // running.
  return std::thread([target, finish] {
    for (int i = 0; i < 3; ++i) {
      // The pause gives the target time to enter its blocking call; a signal that lands earlier is
      // counted but interrupts nothing there.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::pthread_kill(target, SIGUSR1);
    }
    finish();
  });
}

TEST(FileIo, ReadsAreRetriedWhenASignalInterruptsThem) {
  InterruptingSignal signal;
  for (const bool full : {false, true}) {
    Pipe pipe;
    const int before = InterruptingSignal::delivered;
    std::thread helper = interruptThenFinish(::pthread_self(), [&] {
      EXPECT_TRUE(writeAll(pipe.write.get(), "photo", 5));
      // readFull asks for 16 bytes and gets 5, so it returns only once the closed write end
      // signals the end of the data. readSome is content with the first 5.
      pipe.write.reset();
    });
    char buffer[16] = {};
    const ssize_t got = full ? readFull(pipe.read.get(), buffer, sizeof buffer)
                             : readSome(pipe.read.get(), buffer, sizeof buffer);
    // The helper uses pipe by reference, so it has to finish before the loop body ends.
    helper.join();
    EXPECT_EQ(got, 5) << full << ": " << std::strerror(errno);
    EXPECT_EQ(std::string(buffer, 5), "photo");
    EXPECT_GT(InterruptingSignal::delivered, before);
  }
}

TEST(FileIo, WriteAllFinishesWritesCutShortBySignals) {
  InterruptingSignal signal;
  Pipe pipe;
  // Larger than a pipe holds, so the write blocks, is interrupted and returns part of it.
  std::string data(1 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 4096-byte read size. A lost or
  // doubled block therefore shifts what follows by 80 positions and shows up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  std::string received;
  // Taken here because pthread_self inside the lambda would name the reader thread.
  const pthread_t writer = ::pthread_self();
  std::thread reader([&] {
    // Nothing is read during these rounds, so the pipe stays full and the writer stays blocked
    // while the signals arrive.
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::pthread_kill(writer, SIGUSR1);
    }
    char buffer[4096];
    while (true) {
      const ssize_t got = readSome(pipe.read.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  EXPECT_TRUE(writeAll(pipe.write.get(), data.data(), data.size())) << std::strerror(errno);
  // Must come before the join: the reader stops only at end of file, which needs the write end
  // closed.
  pipe.write.reset();
  reader.join();
  // Compared as a plain bool so that a failure prints the received size and not a megabyte of
  // data.
  EXPECT_TRUE(received == data) << received.size();
}

TEST(FileIo, FullReadsStopAtTheEndAndReportFailures) {
  kel::testing::TempDir temp;
  const auto path = temp.path() / "ten";
  std::ofstream(path) << "0123456789";
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  char buffer[32] = {};
  EXPECT_EQ(preadFull(file.get(), buffer, 4, 3), 4);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  // Asks for 32 bytes at offset 6 of a 10-byte file, so only the last 4 come back.
  EXPECT_EQ(preadFull(file.get(), buffer, sizeof buffer, 6), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(preadFull(file.get(), buffer, sizeof buffer, 50), 0);
  // pread leaves the position alone: a read from the start still sees everything.
  EXPECT_EQ(readFull(file.get(), buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(readFull(file.get(), buffer, sizeof buffer), 0);

  // A folder can be opened for reading, but reading bytes from it fails with EISDIR.
  const UniqueFd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  errno = 0;
  EXPECT_EQ(readFull(folder.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EISDIR);
  errno = 0;
  EXPECT_EQ(preadFull(folder.get(), buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, EISDIR);
  errno = 0;
  // The descriptor was opened read-only, which makes write fail with EBADF.
  EXPECT_FALSE(writeAll(file.get(), "x", 1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace kel::system
