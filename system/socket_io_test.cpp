#include "system/socket_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
}  // namespace kel::system
