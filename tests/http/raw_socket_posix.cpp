/*
 * Implements the raw socket calls on POSIX descriptors and folds errno into the few return values
 * that callers test. Accepted sockets stay blocking here, so a caller waits with poll before it
 * receives, while send asks not to block on each call.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/http/raw_socket.h"

namespace quenlar::test::raw_socket {

Handle listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return kInvalid;
  // The port stays 0, which lets the kernel pick a free one; getsockname then writes the chosen
  // port back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return kInvalid;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int wait_readable(Handle handle, int timeout_ms) {
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  // A signal that interrupts poll counts as a timeout, so a caller's loop simply tries again.
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready > 0 ? 1 : 0;
}

int wait_writable(Handle handle, int timeout_ms) {
  pollfd p{static_cast<int>(handle), POLLOUT, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready > 0 ? 1 : 0;
}

Handle accept(Handle listener) {
  const int fd = ::accept(static_cast<int>(listener), nullptr, nullptr);
  return fd < 0 ? kInvalid : fd;
}

long receive(Handle handle, char* buffer, std::size_t size) {
  return ::recv(static_cast<int>(handle), buffer, size, 0);
}

long send(Handle handle, const char* bytes, std::size_t size) {
  // Without MSG_NOSIGNAL, a send to a peer that has closed would raise SIGPIPE and by default end
  // the test process.
  const long sent = ::send(static_cast<int>(handle), bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kWouldBlock;
  return sent;
}

void close(Handle handle) { ::close(static_cast<int>(handle)); }

}  // namespace quenlar::test::raw_socket
