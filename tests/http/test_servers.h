// Servers on 127.0.0.1 for the exchange's tests: a cpp-httplib server run in a
// thread, and a raw-socket server for replies that cpp-httplib will not send.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/http/raw_socket.h"

namespace httplib {
class Server;
}

namespace quenlar::test {

// Runs a configured cpp-httplib server on a free port of 127.0.0.1 until the
// object goes; the destructor stops the server and joins its thread.
class ServerThread {
 public:
  explicit ServerThread(httplib::Server& server);
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  int port() const { return port_; }

 private:
  httplib::Server& server_;
  int port_ = -1;
  std::thread thread_;
};

// A port of 127.0.0.1 that was free a moment ago and has nobody listening.
int closed_port();

// One accepted connection of a RawServer.
class RawConnection {
 public:
  RawConnection(raw_socket::Handle fd, const std::atomic<bool>& stopping,
                std::function<void(const std::string&)> record)
      : fd_(fd), stopping_(stopping), record_(std::move(record)) {}

  // Reads one request: the head up to the blank line, then a body as long as
  // its Content-Length. Empty when the peer closed first.
  std::string read_request();
  // Sends all of bytes; false when the peer has gone or the server stops first.
  bool send(std::string_view bytes);
  // Sends bytes one at a time, gap between them; false as send.
  bool drip(std::string_view bytes, std::chrono::milliseconds gap);
  // Keeps the connection open and silent until the server stops.
  void hold();

 private:
  bool wait_readable();
  bool wait_writable();

  raw_socket::Handle fd_;
  const std::atomic<bool>& stopping_;
  std::function<void(const std::string&)> record_;
  std::string pending_;
};

// Accepts connections on a free port of 127.0.0.1, one after another, and
// runs the script on each; the connection is closed when the script returns.
class RawServer {
 public:
  using Script = std::function<void(RawConnection&)>;

  explicit RawServer(Script script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  // Every request read so far, as received.
  std::vector<std::string> requests() const;

 private:
  void run();

  Script script_;
  raw_socket::Handle listener_ = raw_socket::kInvalid;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace quenlar::test
