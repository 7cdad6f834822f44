// A client that writes raw bytes to a server on 127.0.0.1 and reads what
// comes back, for requests no HTTP library would send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace quenlar::sim::testing {

class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends every byte; false when the server stopped taking them.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one reply: its header lines and a body of its Content-Length. Empty
  // when the connection ended or nothing came within the wait.
  std::string read_reply(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      const auto end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t body = end + 4;
        const std::size_t length = content_length(std::string_view(pending_).substr(0, body));
        if (pending_.size() >= body + length) {
          std::string reply = pending_.substr(0, body + length);
          pending_.erase(0, body + length);
          return reply;
        }
      }
      if (!receive_some(deadline)) return {};
    }
  }

  // Whether the server closed the connection within the wait, once what it
  // sent before is read and dropped.
  bool closed_within(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (receive_some(deadline)) pending_.clear();
    return ended_;
  }

 private:
  static std::size_t content_length(std::string_view header) {
    for (std::string_view name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
      const auto at = header.find(name);
      if (at != std::string_view::npos)
        return std::stoul(std::string(header.substr(at + name.size())));
    }
    return 0;
  }

  bool receive_some(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string pending_;
  bool ended_ = false;
};

// The status code of a reply read by read_reply, or 0.
inline int status_of(std::string_view reply) {
  if (reply.size() < 12 || reply.substr(0, 5) != "HTTP/") return 0;
  return std::stoi(std::string(reply.substr(9, 3)));
}

}  // namespace quenlar::sim::testing
