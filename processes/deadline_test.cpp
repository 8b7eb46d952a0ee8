/*
 * Exercises the deadline waits and StallReader over local socket pairs, writing to one end and
 * reading from the other. The reader cases cover slow, stalled, closed and oversized replies.
 * Elapsed time is checked only against lower bounds, so a busy machine does not fail those checks.
 */
#include "processes/deadline.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <thread>

#include "system/socket_io.h"
#include "system/unique_fd.h"

namespace kel::processes {
namespace {

using namespace std::chrono;

struct SocketPair {
  system::UniqueFd a, b;
  SocketPair() {
    int fds[2];
    // EXPECT, because ASSERT returns from the function on failure, which a constructor cannot do.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = system::UniqueFd(fds[0]);
    b = system::UniqueFd(fds[1]);
  }
};

// A sender that keeps sending may take longer than the stall limit in all; one that stops is
// given up after the limit; one that ends is a broken reply. A reply larger than the buffer
// arrives whole.
TEST(StallReader, GivesUpOnlyOnASenderThatStopped) {
  {
    SocketPair pair;
    std::thread sender([&] {
      for (char c = 'a'; c <= 'h'; ++c) {
        // Eight sleeps of 60 ms add up to 480 ms, past the 400 ms limit, though a single gap stays
        // well under it.
        std::this_thread::sleep_for(milliseconds{60});
        system::sendAll(pair.a.get(), &c, 1);
      }
    });
    StallReader reader(pair.b.get(), milliseconds{400});
    char text[8] = {};
    EXPECT_EQ(reader.read(text, sizeof text), 0);
    EXPECT_EQ(std::string(text, sizeof text), "abcdefgh");
    sender.join();
  }
  {
    SocketPair pair;
    ASSERT_TRUE(system::sendAll(pair.a.get(), "ab", 2));
    StallReader reader(pair.b.get(), milliseconds{100});
    char text[3];
    const auto started = steady_clock::now();
    // The first refill delivers "ab"; the third byte needs another, which waits the full 100 ms.
    EXPECT_EQ(reader.read(text, sizeof text), ETIMEDOUT);
    EXPECT_GE(steady_clock::now() - started, milliseconds{100});
  }
  {
    SocketPair pair;
    ASSERT_TRUE(system::sendAll(pair.a.get(), "ab", 2));
    // Bytes sent before the close still arrive, so the read takes "ab" and then meets the end of
    // the stream, long before 10 seconds.
    pair.a.reset();
    StallReader reader(pair.b.get(), seconds{10});
    char text[3];
    EXPECT_EQ(reader.read(text, sizeof text), EPIPE);
  }
  {
    SocketPair pair;
    const std::string large(1 << 20, 'x');
    // Sent from a thread, as a megabyte may not fit in the socket until someone reads; it takes at
    // least 16 refills of the 64 KiB buffer.
    std::thread sender([&] { system::sendAll(pair.a.get(), large.data(), large.size()); });
    StallReader reader(pair.b.get(), seconds{10});
    std::string received(large.size(), '\0');
    EXPECT_EQ(reader.read(received.data(), received.size()), 0);
    EXPECT_EQ(received, large);
    sender.join();
  }
}

TEST(AwaitReadable, ReadyAtOnceOrAtTheDeadline) {
  SocketPair pair;
  const auto started = Clock::now();
  EXPECT_FALSE(awaitReadable(pair.b.get(), started + milliseconds{50}));
  EXPECT_GE(Clock::now() - started, milliseconds{50});
  ASSERT_TRUE(system::sendAll(pair.a.get(), "x", 1));
  EXPECT_TRUE(awaitReadable(pair.b.get(), Clock::now() + seconds{10}));
  pair.a.reset();
  char byte;
  // Takes the one byte sent, leaving the hang-up alone to make the socket readable.
  ASSERT_EQ(::recv(pair.b.get(), &byte, 1, 0), 1);
  EXPECT_TRUE(awaitReadable(pair.b.get(), Clock::now() + seconds{10})) << "a hang-up is ready";
}

}  // namespace
}  // namespace kel::processes
