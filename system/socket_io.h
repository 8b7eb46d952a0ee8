// Whole messages over a connected socket, with every call a signal interrupts (EINTR) made
// again. Sending never raises SIGPIPE: a peer that went away is a failed send.
#pragma once

#include <cstddef>

#include "system/unique_fd.h"

namespace kel::system {

// Sends all `size` bytes: true, or false when the peer is gone or the send fails.
bool sendAll(int socket, const void* data, std::size_t size);

// Sends a short message of `size` bytes in one call, with the open descriptor `fd` passed along
// (SCM_RIGHTS) unless it is negative: true when the whole message went.
bool sendWithDescriptor(int socket, const void* data, std::size_t size, int fd);

// Receives a message of exactly `size` bytes sent by sendWithDescriptor, and the descriptor that
// came with it into `fd` (close-on-exec; left empty when none came): true when all the bytes
// arrived, false at the end of the stream or on failure.
bool receiveWithDescriptor(int socket, void* data, std::size_t size, UniqueFd& fd);

// Receives exactly `size` bytes: true, or false at the end of the stream or on failure.
bool receiveAll(int socket, void* data, std::size_t size);

}  // namespace kel::system
