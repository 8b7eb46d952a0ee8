// Whole messages over a connected socket, with every call a signal interrupts (EINTR) made
// again. Sending never raises SIGPIPE: a peer that went away is a failed send.
#pragma once

#include <cstddef>

namespace kel::system {

// Sends all `size` bytes: true, or false when the peer is gone or the send fails.
bool sendAll(int socket, const void* data, std::size_t size);

// Receives exactly `size` bytes: true, or false at the end of the stream or on failure.
bool receiveAll(int socket, void* data, std::size_t size);

}  // namespace kel::system
