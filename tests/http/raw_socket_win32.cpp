/*
 * Implements the raw socket calls on Winsock. listen_loopback starts the library, and the other
 * calls need a handle that goes back to it, so they do not start it again. Accepted sockets are
 * non-blocking, so both receive and send can answer kWouldBlock, after which the caller waits and
 * retries.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/http/raw_socket.h"

namespace quenlar::test::raw_socket {

namespace {

// Winsock is started once, before the first socket.
struct Winsock {
  Winsock() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { ::WSACleanup(); }
};

// The local static is built on the first call only, even with several threads, and its destructor
// runs WSACleanup at program exit.
void start() { static Winsock winsock; }

SOCKET native(Handle handle) { return static_cast<SOCKET>(handle); }

}  // namespace

Handle listen_loopback(int& port) {
  start();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kInvalid;
  // sin_port is left at 0 so that bind picks a free port, which getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, 8) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(s);
    return kInvalid;
  }
  port = ntohs(address.sin_port);
  return static_cast<Handle>(s);
}

int wait_readable(Handle handle, int timeout_ms) {
  WSAPOLLFD p{native(handle), POLLRDNORM, 0};
  const int ready = ::WSAPoll(&p, 1, timeout_ms);
  if (ready < 0) return -1;
  return ready > 0 ? 1 : 0;
}

int wait_writable(Handle handle, int timeout_ms) {
  WSAPOLLFD p{native(handle), POLLWRNORM, 0};
  const int ready = ::WSAPoll(&p, 1, timeout_ms);
  if (ready < 0) return -1;
  return ready > 0 ? 1 : 0;
}

// Accepted connections do not block, so that a send takes only what fits.
Handle accept(Handle listener) {
  const SOCKET s = ::accept(native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kInvalid;
  u_long non_blocking = 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
  return static_cast<Handle>(s);
}

long receive(Handle handle, char* buffer, std::size_t size) {
  const int got = ::recv(native(handle), buffer, static_cast<int>(size), 0);
  // Having nothing to read yet is no failure on a non-blocking socket. Passed on as SOCKET_ERROR,
  // it would make read_request give up the connection.
  if (got == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) return kWouldBlock;
  return got;
}

long send(Handle handle, const char* bytes, std::size_t size) {
  const int sent = ::send(native(handle), bytes, static_cast<int>(size), 0);
  if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) return kWouldBlock;
  return sent;
}

void close(Handle handle) { ::closesocket(native(handle)); }

}  // namespace quenlar::test::raw_socket
