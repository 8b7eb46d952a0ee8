/*
 * Checks StdioChannels against real descriptors: pipes show when bytes arrive, and a temporary
 * file collects the output of competing threads. Each test sets up only the channel it uses and
 * passes a null FILE or -1 for the other, so it must not touch that one.
 */
#include "output/stdio_channels.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kel::output {
namespace {

// A pipe whose read end never blocks, so a test sees exactly what has been written so far.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    readFd_ = fds[0];
    writeFd_ = fds[1];
    ::fcntl(readFd_, F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    ::close(readFd_);
    // Skipped after openWriteEnd, since the FILE then owns the descriptor and a second close could
    // hit a reused number.
    if (writeFd_ >= 0) ::close(writeFd_);
  }
  int writeFd() const { return writeFd_; }
  // Hands the write end over to a FILE, which closes it.
  std::FILE* openWriteEnd() {
    std::FILE* file = ::fdopen(writeFd_, "w");
    writeFd_ = -1;
    return file;
  }
  // Reads until the pipe is empty, where the non-blocking read returns -1 instead of waiting. An
  // empty result therefore means that nothing has been written since the last drain.
  std::string drain() {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(readFd_, buffer, sizeof buffer)) > 0) data.append(buffer, n);
    return data;
  }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

TEST(StdioChannelsTest, RecordsWaitInTheBufferUntilFlushed) {
  Pipe records;
  std::FILE* file = records.openWriteEnd();
  ASSERT_NE(file, nullptr);
  // Full buffering with 64 KiB, far more than the three records need, so only the flush can send
  // them.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
  StdioChannels channels(file, -1);

  channels.writeStdoutLine(R"({"a":"1"})");
  channels.writeStdoutLine("");
  channels.writeStdoutLine(std::string("x\0y", 3));
  EXPECT_EQ(records.drain(), "");
  channels.flushStdout();
  // 15 bytes: 9 and a line feed, a lone line feed for the empty record, then 3 with the zero byte
  // and a line feed.
  EXPECT_EQ(records.drain(), std::string("{\"a\":\"1\"}\n\nx\0y\n", 15));
  std::fclose(file);
}

TEST(StdioChannelsTest, StderrLinesGoOutAtOnceWithALineFeed) {
  Pipe lines;
  StdioChannels channels(nullptr, lines.writeFd());
  channels.writeStderr("Unknown command: ");
  EXPECT_EQ(lines.drain(), "Unknown command: \n");
  channels.writeStderr("");
  EXPECT_EQ(lines.drain(), "\n");
  channels.writeStderr("caf\xc3\xa9");
  EXPECT_EQ(lines.drain(), "caf\xc3\xa9\n");
}

TEST(StdioChannelsTest, StderrDropsTextThatIsNotUtf8) {
  Pipe lines;
  StdioChannels channels(nullptr, lines.writeFd());
  for (const char* bad : {"\xff", "Asset not found: \xc3", "\xed\xa0\x80"}) {
    channels.writeStderr(bad);
    EXPECT_EQ(lines.drain(), "") << bad;
  }
}

TEST(StdioChannelsTest, StderrLinesFromManyThreadsStayWhole) {
  // A file rather than a pipe: the threads write about 4 MB before anyone reads, which could fill
  // a pipe and block them for good.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StdioChannels channels(nullptr, ::fileno(file));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&channels, t] {
        for (int i = 0; i < 200; ++i) {
          channels.writeStderr(std::to_string(t) + ":" + std::to_string(i) + ":" +
                               std::string(5000, static_cast<char>('a' + t)));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // The writes moved the offset that the descriptor shares with this FILE, so reading has to go
  // back to the start.
  std::rewind(file);
  std::set<std::string> seen;
  std::string line;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    const auto t = line.at(0) - '0';
    const auto body = line.substr(line.rfind(':') + 1);
    // The leading digit tells which letter fills the line: thread 2 writes only "c". A foreign
    // letter or a wrong length means that lines were mixed.
    EXPECT_EQ(body, std::string(5000, static_cast<char>('a' + t))) << line.substr(0, 12);
    seen.insert(line.substr(0, line.rfind(':')));
    line.clear();
  }
  EXPECT_EQ(line, "");
  // 4 threads times 200 lines, each with its own "t:i" prefix, so a lost line lowers the count.
  EXPECT_EQ(seen.size(), 800u);
  std::fclose(file);
}

}  // namespace
}  // namespace kel::output
