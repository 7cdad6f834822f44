/*
 * Reads HTTP requests within fixed bounds and turns them into HttpRequest values. bound must
 * prepare the parser and its LineBudget before any bytes go in; once the header is complete,
 * refusal_of_header decides whether the body is worth reading, and status_of_read_error turns a
 * parser failure into a status. After the last byte the budget is asked once more, because
 * trailers arrive late, and only then does request_of take the message out of the parser.
 * read_http_request runs these steps over bytes in memory.
 */
#include "sim/http_request_reading.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <initializer_list>

#include "common/ascii.h"
#include "sim/host_port.h"

namespace quenlar::sim {

namespace http = connection::http;
using connection::bound;
using connection::error_code;
using connection::LineBudget;
using connection::refusal_of_header;
using connection::request_of;
using connection::RequestParser;
using connection::status_of_read_error;

std::optional<std::string_view> HttpRequest::field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    // The first match wins, and the view points into this request, so it lasts no longer than the
    // field it came from.
    if (equals_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view HttpRequest::path() const {
  const std::string_view t(target);
  return t.substr(0, t.find('?'));
}

bool HttpRequest::has_query_parameter(std::string_view name) const {
  const auto question = target.find('?');
  if (question == std::string::npos) return false;
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Names are compared as sent, without percent-decoding, and need no value: "/x?a=1&b" has both
    // a and b.
    if (pair.substr(0, pair.find('=')) == name) return true;
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return false;
}

namespace {

// Whether a coding field (Content-Encoding, Transfer-Encoding) names only the
// given codings.
bool codings_are(std::string_view value, std::initializer_list<std::string_view> allowed) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view coding = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
      coding.remove_prefix(1);
    }
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
      coding.remove_suffix(1);
    }
    // Empty list elements are skipped, and an absent field reads as empty, so both pass.
    if (coding.empty()) continue;
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](std::string_view a) { return equals_ignoring_case(coding, a); })) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace connection {

std::optional<int> refusal_of_header(const RequestParser& parser) {
  const auto& message = parser.get();
  const auto hosts = message.count(http::field::host);
  // HTTP/1.0 requests may leave Host out, later ones may not; a repeated Host is refused in
  // either.
  if (hosts > 1 || (hosts == 0 && message.version() >= 11)) return 400;
  if (hosts == 1 && !parse_host_port(std::string_view(message[http::field::host]))) return 400;
  // Compressed bodies are refused rather than inflated past the body's bound.
  if (!codings_are(message[http::field::content_encoding], {"identity"})) return 415;
  if (!codings_are(message[http::field::transfer_encoding], {"chunked"})) return 415;
  const auto expect = message[http::field::expect];
  if (!expect.empty() && !equals_ignoring_case(expect, "100-continue")) return 417;
  return std::nullopt;
}

std::optional<int> status_of_read_error(const error_code& ec) {
  // The buffer fills only with a line the parser cannot end within its bound:
  // a header line, a chunk line or a trailer line.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec == http::error::body_limit) return 413;
  // Beast's HTTP errors share one category, so bad_method stands in for them all. The two excepted
  // mean that the stream ended, before a message or within one, which leaves nobody to answer.
  if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return 400;
  }
  return std::nullopt;
}

std::size_t head_bytes(const http::request<http::string_body>& message) {
  // "METHOD TARGET HTTP/1.1\r\n", then the fields, then the blank line.
  std::size_t bytes = message.method_string().size() + message.target().size() + 12 + 2;
  // The 4 is the colon, the space and the line end. "GET /" with "Host: a" gives 3 + 1 + 14 = 18,
  // then 4 + 1 + 4 = 9, so 27 bytes.
  for (const auto& field : message) bytes += field.name_string().size() + field.value().size() + 4;
  return bytes;
}

void LineBudget::start(const RequestParser& parser, std::size_t limit) {
  // Only the address is kept, so the parser must stay in place until exceeded() has been asked.
  parser_ = &parser;
  limit_ = limit;
  head_ = 0;
  lines_ = 0;
}

void LineBudget::operator()(std::uint64_t /*size*/, std::string_view extensions, error_code& ec) {
  // The fields are all in by the first chunk; trailer lines come after the last.
  if (head_ == 0) head_ = head_bytes(parser_->get());
  // Only what a chunk line holds beyond its size counts: the sizes of many
  // small chunks are the body's framing, bounded with the body.
  lines_ += extensions.size();
  // With a limit of 30 and a head of 27, extensions of 3 bytes in all pass and a fourth byte stops
  // the read.
  if (head_ + lines_ > limit_) ec = http::error::header_limit;
}

bool LineBudget::exceeded() const {
  // head_ may date from before the trailers, so the fields are measured afresh. This needs the
  // message still in the parser.
  return parser_ && head_bytes(parser_->get()) + lines_ > limit_;
}

void bound(RequestParser& parser, const HttpLimits& limits, LineBudget& budget) {
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(limits.max_body_bytes);
  budget.start(parser, limits.max_header_bytes);
  // The parser refers to budget instead of copying it, so what the callback adds is what
  // exceeded() later sees.
  parser.on_chunk_header(budget);
}

std::size_t buffer_limit(const HttpLimits& limits) {
  // A header line at the limit, and one read's worth beyond it.
  return limits.max_header_bytes + 16 * 1024;
}

HttpRequest request_of(http::request<http::string_body>&& message, std::string peer, bool tls) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = static_cast<int>(message.version());
  for (const auto& field : message) {
    request.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  request.peer = std::move(peer);
  request.tls = tls;
  return request;
}

}  // namespace connection

std::variant<HttpRequest, int> read_http_request(std::string_view bytes, const HttpLimits& limits) {
  RequestParser parser;
  LineBudget budget;
  bound(parser, limits, budget);
  // Eager parsing lets one put go on from the header into the body instead of stopping between
  // them.
  parser.eager(true);
  bool checked = false;
  while (!parser.is_done()) {
    error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    if (ec == http::error::need_more) return 0;
    if (ec) return status_of_read_error(ec).value_or(0);
    if (parser.is_header_done() && !checked) {
      if (const auto status = refusal_of_header(parser)) return *status;
      checked = true;
    }
    // No bytes taken and no error means another put would do the same, so the loop ends here and
    // reports 0, an incomplete request.
    if (used == 0 && !parser.is_done()) return 0;
  }
  if (!checked) {
    if (const auto status = refusal_of_header(parser)) return *status;
  }
  // Must come before release(), which moves the message that exceeded() measures.
  if (budget.exceeded()) return 431;
  return request_of(parser.release(), {}, false);
}

}  // namespace quenlar::sim
