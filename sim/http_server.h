// A small HTTP/1.1 server (plain or TLS) that reads each request whole, with
// bounded time and size, hands it to one handler and writes the reply value
// that the handler returns. Slow, idle or oversized clients are cut off
// without holding a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quenlar::sim {

using namespace std::chrono_literals;

// One request, read whole.
struct HttpRequest {
  std::string method;
  std::string target;                                       // the path and the query, as sent
  int version = 11;                                         // 10 or 11
  std::vector<std::pair<std::string, std::string>> fields;  // in the order sent
  std::string body;
  std::string peer;  // the client's address
  bool tls = false;

  // The first field of that name, any case; none when absent.
  std::optional<std::string_view> field(std::string_view name) const;
  // The path without the query.
  std::string_view path() const;
  // Whether the query holds the parameter name ("?wsdl", "?a=1&wsdl").
  bool has_query_parameter(std::string_view name) const;
};

// How a reply goes out; the kit's scenarios ask for all but the first.
enum class Delivery {
  Whole,
  Cut,      // the header and the first cut_after bytes of the body, then the connection closed
  Close,    // no reply, the connection closed
  Reset,    // no reply, the connection reset
  Dribble,  // the reply in `chunks` pieces spread over dribble_time
};

// The reply a handler returns; the server adds Content-Length and Connection.
struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  bool close = false;  // close the connection once written
  std::vector<std::pair<std::string, std::string>> fields = {};  // more header fields
  std::chrono::milliseconds delay = 0ms;  // a wait before anything goes out
  Delivery delivery = Delivery::Whole;
  std::size_t cut_after = 0;
  int chunks = 1;
  std::chrono::milliseconds dribble_time = 0ms;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpLimits {
  // From a connection's start (or its previous reply) to the first byte of a
  // request; then closed as idle.
  std::chrono::milliseconds idle_time = 10s;
  // From a request's first byte (or the TLS handshake's start) to the end of
  // its header lines.
  std::chrono::milliseconds header_time = 10s;
  // From the end of the header lines to the end of the body; also the bound
  // on writing a reply.
  std::chrono::milliseconds body_time = 30s;
  std::size_t max_header_bytes = 16 * 1024;  // the request line and every field
  std::size_t max_body_bytes = 1 << 20;      // however the body is framed
  std::size_t max_connections = 512;
  std::size_t max_connections_per_address = 128;
  unsigned threads = 0;  // 0: one per processor, at least two
};

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

class HttpServer {
 public:
  // Raises std::runtime_error when the certificate or key cannot be loaded.
  HttpServer(HttpHandler handler, HttpLimits limits, std::optional<TlsFiles> tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host (a name or an address literal) at port (0: a free port) and
  // listens; returns the port. Raises std::runtime_error when nothing can be
  // bound.
  int bind(const std::string& host, int port);
  // Whether the bound address is a loopback address.
  bool on_loopback() const;
  bool tls() const;
  // Serves until stop(); returns false when serving failed.
  bool run();
  // Ends run(); also before run() starts, which then returns at once.
  void stop();
  bool running() const;
  // Connections open now.
  std::size_t connections() const;
  // Called from the serving threads for each request refused unread, with
  // its status, and each connection closed unread at a cap, with 0; set
  // before run().
  void on_refusal(std::function<void(int status, const std::string& address)> hook);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads one request from bytes with the server's bounds and checks: the
// request, or the status the server refuses it with, or 0 when the bytes end
// before the request does.
std::variant<HttpRequest, int> read_http_request(std::string_view bytes, const HttpLimits& limits);

}  // namespace quenlar::sim
