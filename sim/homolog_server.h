// The substitute service's HTTP or HTTPS server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/admin_api.h"
#include "sim/homolog_service.h"
#include "sim/http_server.h"

namespace quenlar::sim {

inline constexpr const char* kDefaultHost = "127.0.0.1";

struct ServerOptions {
  std::string cert_file;  // both empty: plain HTTP
  std::string key_file;
  // Receives one line per deviation that the lenient reading noted and one per
  // request that ends in a fault, with what the client sent escaped
  // (visible_text); may be empty.
  std::function<void(const std::string&)> log;
  HttpLimits limits;
  // Answers the paths under /__quenlar/; none: they are not found.
  AdminApi* admin = nullptr;
  // Receives one line per request, refused ones and connections closed at a
  // cap included, in the shape of a web server's access log; may be empty.
  std::function<void(const std::string&)> access_log = {};
};

// One access-log line: the client, the time (UTC), the request, the status,
// the reply's size, the duration, the operation and its status code ("-"
// for what is not known). What the client sent is escaped.
struct AccessEntry {
  std::string client;
  std::chrono::system_clock::time_point time;
  std::string method;  // empty: the request was not read
  std::string path;
  int version = 11;
  int status = 0;  // 0: closed without a reply
  std::optional<std::size_t> bytes;
  std::chrono::milliseconds duration{0};
  std::string operation;
  std::string code;
  std::string note;  // why a request was refused or a connection dropped
};
std::string access_line(const AccessEntry& entry);

class HomologServer {
 public:
  // Raises std::runtime_error when the certificate or key cannot be loaded.
  HomologServer(HomologService& service, ServerOptions options);
  ~HomologServer();
  HomologServer(const HomologServer&) = delete;
  HomologServer& operator=(const HomologServer&) = delete;

  // Binds host (a name, an IPv4 or an IPv6 literal) at port (0: a free port)
  // and returns the port. Raises std::runtime_error when it cannot be bound.
  int bind(const std::string& host, int port);
  // Binds 127.0.0.1.
  int bind(int port) { return bind(kDefaultHost, port); }
  // The service's address, once bound, with the host as it was given.
  std::string url() const;
  // Whether the bound address is a loopback address.
  bool on_loopback() const;
  // Serves until stop(); returns false when serving failed.
  bool run();
  void stop();
  bool running() const;

  // One request to its reply: what the server does with each call.
  HttpResponse answer(const HttpRequest& request);

  // The connections and refusals so far, as health reports them.
  ServerLoad load() const;

 private:
  // The reply, and for a call its operation and status code.
  HttpResponse route(const HttpRequest& request, AccessEntry& entry);
  HttpResponse answer_call(const HttpRequest& request, AccessEntry& entry);
  // A request refused unread or a connection closed at a cap (status 0).
  void refused(int status, const std::string& address);
  HttpResponse answer_description(const HttpRequest& request) const;
  HttpResponse answer_admin(const HttpRequest& request);

  HomologService& service_;
  ServerOptions options_;
  HttpServer http_;
  std::string host_;
  int port_ = 0;
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::int64_t> last_drop_ms_{0};  // steady clock; 0: none yet
};

}  // namespace quenlar::sim
