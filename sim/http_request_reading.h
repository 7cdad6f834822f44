// Reading one HTTP request with the server's bounds: the parser, the
// refusals its header lines earn, and the request made of what it read. The
// connections and read_http_request share it; it needs no socket.
#pragma once

#include <boost/beast/http.hpp>
#include <optional>
#include <string>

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

// Puts the limits on header and body sizes into a parser.
void bound(RequestParser& parser, const HttpLimits& limits);

// The request handed to the handler, made of what the parser read.
HttpRequest request_of(http::request<http::string_body>&& message, std::string peer, bool tls);

}  // namespace quenlar::sim::connection
