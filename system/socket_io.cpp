/*
 * Moves messages of a known size over a socket in two ways. The plain pair loops through the
 * buffer until every byte has moved, while the descriptor pair makes one transfer and reports a
 * short one as false. No length is sent, so both ends must agree on the size beforehand.
 */
#include "system/socket_io.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

namespace kel::system {

bool sendAll(int socket, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // If 4 of 10 bytes went, the next call starts at the fifth with size 6.
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool receiveAll(int socket, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::recv(socket, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed the stream; bytes received before that stay in `data`.
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool sendWithDescriptor(int socket, const void* data, std::size_t size, int fd) {
  msghdr message{};
  iovec payload{const_cast<void*>(data), size};
  message.msg_iov = &payload;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = buffer;
    message.msg_controllen = sizeof buffer;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts for the buffer.
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // After a short send part of the message is already in the stream, so sending it all again would
  // misalign the receiver.
  return sent == static_cast<ssize_t>(size);
}

bool receiveWithDescriptor(int socket, void* data, std::size_t size, UniqueFd& fd) {
  fd.reset();
  msghdr message{};
  iovec payload{data, size};
  message.msg_iov = &payload;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = buffer;
  message.msg_controllen = sizeof buffer;
  ssize_t got;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
  } while (got < 0 && errno == EINTR);
  // Runs before the size check so that a descriptor arriving with a short message is still owned
  // by `fd` and gets closed.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      int received = -1;
      std::memcpy(&received, CMSG_DATA(header), sizeof received);
      fd = UniqueFd(received);
    }
  }
  return got == static_cast<ssize_t>(size);
}

}  // namespace kel::system
