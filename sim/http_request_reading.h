// Reading one HTTP request with the server's bounds: the parser, the
// refusals its header lines earn, and the request made of what it read. The
// connections and read_http_request share it; it needs no socket.
#pragma once

#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/http_server.h"

namespace quenlar::sim::connection {

namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;
using RequestParser = http::request_parser<http::string_body>;

// The refusal a request's header lines earn before its body is read, if any.
std::optional<int> refusal_of_header(const RequestParser& parser);

// The status that answers a failure to read a request, or none when the
// connection just ends (as it does when the time to read runs out: the stream
// closes the socket then).
std::optional<int> status_of_read_error(const error_code& ec);

// Counts a request's chunk extensions and trailer lines against the header
// limit, with its header lines: the body limit counts only chunk data, so
// without this a chunk extension or a trailer could run on without end.
class LineBudget {
 public:
  // Starts counting for a new request read by parser.
  void start(const RequestParser& parser, std::size_t limit);
  // The parser's chunk-header callback: fails with header_limit once the
  // header lines and the chunk lines read so far pass the limit.
  void operator()(std::uint64_t size, std::string_view extensions, error_code& ec);
  // Whether the request, read whole (its trailer lines are header fields
  // by then), passes the limit.
  bool exceeded() const;

 private:
  const RequestParser* parser_ = nullptr;
  std::size_t limit_ = 0;
  std::size_t head_ = 0;   // the request line and header fields, once known
  std::size_t lines_ = 0;  // chunk extensions so far
};

// The bytes a request's line and fields take as sent (each field "name: value\r\n").
std::size_t head_bytes(const http::request<http::string_body>& message);

// Puts the limits on header and body sizes into a parser, the chunk and
// trailer lines counted by budget, which must outlive the reading.
void bound(RequestParser& parser, const HttpLimits& limits, LineBudget& budget);

// The bytes a connection buffers at most: a header or chunk line the parser
// has not finished must fit, so a line that doesn't is refused rather than
// buffered without end.
std::size_t buffer_limit(const HttpLimits& limits);

// The request handed to the handler, made of what the parser read.
HttpRequest request_of(http::request<http::string_body>&& message, std::string peer, bool tls);

}  // namespace quenlar::sim::connection
