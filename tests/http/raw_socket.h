// The few socket calls of the raw test server, one file per platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlar::test::raw_socket {

using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

// A socket listening on a free port of 127.0.0.1, the port in port; kInvalid
// when none can be had.
Handle listen_loopback(int& port);
// 1 when handle has something to read (or a connection to accept), 0 when
// timeout_ms passed first, -1 on an error.
int wait_readable(Handle handle, int timeout_ms);
// The same for room to write.
int wait_writable(Handle handle, int timeout_ms);
Handle accept(Handle listener);
// As recv: the bytes read, 0 at the end, below 0 on an error.
long receive(Handle handle, char* buffer, std::size_t size);
// Sends what fits now without waiting: the bytes sent, kWouldBlock when none
// fit (or a signal came first), another value below 0 on an error.
inline constexpr long kWouldBlock = -2;
long send(Handle handle, const char* bytes, std::size_t size);
void close(Handle handle);

}  // namespace quenlar::test::raw_socket
