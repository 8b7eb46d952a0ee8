#include "system/socket_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "system/unique_fd.h"

namespace kel::system {
namespace {

struct SocketPair {
  UniqueFd a, b;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = UniqueFd(fds[0]);
    b = UniqueFd(fds[1]);
  }
};

// A message larger than the socket's buffer arrives whole, however the kernel cuts it.
TEST(SocketIo, ALargeMessageArrivesWhole) {
  SocketPair pair;
  const std::string message(4 << 20, 'x');
  std::thread sender([&] { EXPECT_TRUE(sendAll(pair.a.get(), message.data(), message.size())); });
  std::string received(message.size(), '\0');
  EXPECT_TRUE(receiveAll(pair.b.get(), received.data(), received.size()));
  sender.join();
  EXPECT_EQ(received, message);
}

// A peer that went away is a failure to report, never a SIGPIPE that ends the process, and a
// stream that ends early is not a whole message.
TEST(SocketIo, APeerThatWentAwayIsAFailure) {
  SocketPair pair;
  ASSERT_TRUE(sendAll(pair.a.get(), "ab", 2));
  pair.a.reset();
  char buffer[4];
  EXPECT_FALSE(receiveAll(pair.b.get(), buffer, sizeof buffer));
  EXPECT_FALSE(sendAll(pair.b.get(), "cd", 2));
}

// The descriptor that rides along opens the same file on the receiving side, closed on exec there;
// without one, only the bytes arrive.
TEST(SocketIo, AMessageCarriesADescriptorWhenGivenOne) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const UniqueFd sender(pair[0]);
  const UniqueFd receiver(pair[1]);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const UniqueFd readEnd(pipeEnds[0]);
  const UniqueFd writeEnd(pipeEnds[1]);

  for (const bool withDescriptor : {true, false}) {
    SCOPED_TRACE(withDescriptor);
    const int value = withDescriptor ? 7 : 8;
    ASSERT_TRUE(sendWithDescriptor(sender.get(), &value, sizeof value,
                                   withDescriptor ? writeEnd.get() : -1));
    int got = 0;
    UniqueFd passedEnd;
    ASSERT_TRUE(receiveWithDescriptor(receiver.get(), &got, sizeof got, passedEnd));
    EXPECT_EQ(got, value);
    if (!withDescriptor) {
      EXPECT_FALSE(passedEnd);
      continue;
    }
    ASSERT_TRUE(passedEnd);
    EXPECT_EQ(::fcntl(passedEnd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(::write(passedEnd.get(), "x", 1), 1);
    char byte = 0;
    ASSERT_EQ(::read(readEnd.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
  }
}

}  // namespace
}  // namespace kel::system
