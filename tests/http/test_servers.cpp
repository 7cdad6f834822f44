/*
 * Runs HTTP test servers on background threads: ServerThread drives an httplib server, while
 * RawServer hands each accepted socket to a script that reads and writes bytes itself. The script
 * works through RawConnection, whose waits last about 20 ms at a time so that stopping_ is noticed
 * soon. Requests that a script reads are recorded under a mutex for the test thread to fetch.
 */
#include "tests/http/test_servers.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "tests/http/raw_socket.h"

namespace quenlar::test {

ServerThread::ServerThread(httplib::Server& server) : server_(server) {
  // Binding before the thread starts makes the port known here; the loop below then holds the
  // constructor until the server runs.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server_.stop();
      // The destructor does not run when a constructor throws, and destroying a thread that is
      // still joinable would terminate the program.
      thread_.join();
      throw std::runtime_error("test server: did not start listening within 10 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ServerThread::~ServerThread() {
  server_.stop();
  thread_.join();
}

// Gets the number by listening on a free port and closing it again, so a connection there is
// refused as long as no other socket takes the port.
int closed_port() {
  int port = 0;
  const raw_socket::Handle listener = raw_socket::listen_loopback(port);
  if (listener == raw_socket::kInvalid) throw std::runtime_error("closed_port: bind failed");
  raw_socket::close(listener);
  return port;
}

bool RawConnection::wait_readable() {
  while (!stopping_) {
    const int ready = raw_socket::wait_readable(fd_, 20);
    if (ready > 0) return true;
    if (ready < 0) return false;
  }
  return false;
}

// Collects bytes in pending_ until a head and its body are complete. With a head of 80 bytes and
// Content-Length: 5, the request is the first 85 bytes; if 100 have arrived, the other 15 stay for
// the next call. An empty string means a stop, a closed peer or an error, and nothing is recorded
// then.
std::string RawConnection::read_request() {
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  char buffer[65536];
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_end += 4;
        std::string lowered = pending_.substr(0, head_end);
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading line break keeps a name that merely ends in content-length from matching;
        // the searched text is 17 characters long, so at + 17 is where the value starts.
        const std::size_t at = lowered.find("\r\ncontent-length:");
        if (at != std::string::npos) wanted = std::strtoul(lowered.c_str() + at + 17, nullptr, 10);
      }
    }
    if (head_end != std::string::npos && pending_.size() >= head_end + wanted) {
      std::string request = pending_.substr(0, head_end + wanted);
      pending_.erase(0, head_end + wanted);
      record_(request);
      return request;
    }
    if (!wait_readable()) return {};
    const long got = raw_socket::receive(fd_, buffer, sizeof buffer);
    if (got == raw_socket::kWouldBlock) continue;
    if (got <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool RawConnection::wait_writable() {
  while (!stopping_) {
    const int ready = raw_socket::wait_writable(fd_, 20);
    if (ready > 0) return true;
    if (ready < 0) return false;
  }
  return false;
}

// Sends piece by piece, dropping what the kernel took, and waits again when nothing fitted. True
// means that all bytes were handed over, not that the peer has read them.
bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_writable()) return false;
    const long sent = raw_socket::send(fd_, bytes.data(), bytes.size());
    if (sent == raw_socket::kWouldBlock) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The gap follows the last byte too: 10 bytes with a gap of 50 ms take at least 500 ms.
bool RawConnection::drip(std::string_view bytes, std::chrono::milliseconds gap) {
  for (const char byte : bytes) {
    if (!send(std::string_view(&byte, 1))) return false;
    std::this_thread::sleep_for(gap);
  }
  return true;
}

// Keeps a silent connection open, since run closes the socket as soon as the script returns.
void RawConnection::hold() {
  while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

RawServer::RawServer(Script script) : script_(std::move(script)) {
  listener_ = raw_socket::listen_loopback(port_);
  if (listener_ == raw_socket::kInvalid) throw std::runtime_error("raw server: cannot listen");
  thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  // Joining comes before the close so that run never polls a closed listener. It waits for a
  // running script, which therefore has to return once its calls fail.
  thread_.join();
  raw_socket::close(listener_);
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Serves one connection at a time: while a script runs, further clients wait in the listen
// backlog. Timeouts and failed accepts only lead to another check of stopping_.
void RawServer::run() {
  while (!stopping_) {
    if (raw_socket::wait_readable(listener_, 20) <= 0) continue;
    const raw_socket::Handle fd = raw_socket::accept(listener_);
    if (fd == raw_socket::kInvalid) continue;
    RawConnection connection(fd, stopping_, [this](const std::string& request) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    });
    script_(connection);
    raw_socket::close(fd);
  }
}

}  // namespace quenlar::test
