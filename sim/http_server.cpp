#include "sim/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/strand.hpp>
#include <stdexcept>
#include <thread>

#include "common/ascii.h"
#include "sim/host_port.h"
#include "sim/http_connection.h"
#include "sim/listen_options.h"

namespace quenlar::sim {

namespace http = connection::http;
namespace net = connection::net;
namespace ssl = connection::ssl;
using connection::bound;
using connection::error_code;
using connection::refusal_of_header;
using connection::request_of;
using connection::RequestParser;
using connection::Shared;
using connection::status_of_read_error;
using connection::tcp;

std::optional<std::string_view> HttpRequest::field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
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
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return 413;
  if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return 400;
  }
  return std::nullopt;
}

void bound(RequestParser& parser, const HttpLimits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(limits.max_body_bytes);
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

namespace {

unsigned thread_count(unsigned wanted) {
  if (wanted > 0) return wanted;
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

std::variant<HttpRequest, int> read_http_request(std::string_view bytes, const HttpLimits& limits) {
  RequestParser parser;
  bound(parser, limits);
  parser.eager(true);
  bool checked = false;
  while (!parser.is_done()) {
    error_code ec;
    const std::size_t used = parser.put(net::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    if (ec == http::error::need_more) return 0;
    if (ec) return status_of_read_error(ec).value_or(0);
    if (parser.is_header_done() && !checked) {
      if (const auto status = refusal_of_header(parser)) return *status;
      checked = true;
    }
    if (used == 0 && !parser.is_done()) return 0;
  }
  if (!checked) {
    if (const auto status = refusal_of_header(parser)) return *status;
  }
  return request_of(parser.release(), {}, false);
}

struct HttpServer::Impl {
  Impl(HttpHandler handler, HttpLimits limits) : shared{std::move(handler), limits, {}} {}

  // Declared before the I/O context, so that they outlive the connections
  // that the context's destruction ends.
  Shared shared;
  std::optional<ssl::context> tls;
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  bool loopback = false;
  std::atomic<bool> serving{false};

  void accept() {
    acceptor.async_accept(net::make_strand(io), [this](error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors, say: try again in a moment rather than spin.
        retry.expires_after(50ms);
        retry.async_wait([this](error_code) { accept(); });
        return;
      }
      admit(std::move(socket));
      accept();
    });
  }

  void admit(tcp::socket socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string address = peer.address().to_string();
    if (!shared.count.admit(address, shared.limits)) return;  // closed as it goes
    connection::ConnectionSlot slot(shared.count, std::move(address));
    socket.set_option(tcp::no_delay(true), ec);
    if (tls) {
      connection::serve_tls(shared, std::move(socket), *tls, std::move(slot));
    } else {
      connection::serve_plain(shared, std::move(socket), std::move(slot));
    }
  }
};

namespace {

// The TLS 1.2 suites the service offers: forward-secret key exchange and
// authenticated encryption only. TLS 1.3's suites are all of that kind.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// TLS 1.2 at least and the suites above, set here rather than left to the
// defaults of the library or of the system's configuration.
void restrict_tls(SSL_CTX* context) {
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(context, kTls12Suites) != 1) {
    throw std::runtime_error("cannot restrict the TLS versions and suites");
  }
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
}

}  // namespace

HttpServer::HttpServer(HttpHandler handler, HttpLimits limits, std::optional<TlsFiles> tls)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {
  if (tls) {
    ssl::context& context = impl_->tls.emplace(ssl::context::tls_server);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_compression);
    error_code ec;
    context.use_certificate_chain_file(tls->cert_file, ec);
    if (!ec) context.use_private_key_file(tls->key_file, ssl::context::pem, ec);
    if (ec) {
      throw std::runtime_error("cannot load the certificate " + tls->cert_file + " and key " +
                               tls->key_file);
    }
    restrict_tls(context.native_handle());
  }
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) {
  error_code ec;
  tcp::resolver resolver(impl_->io);
  const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  const std::string where = url_host(host) + ":" + std::to_string(port);
  if (ec || found.empty()) throw std::runtime_error("cannot resolve " + where);
  for (const auto& entry : found) {
    tcp::acceptor& acceptor = impl_->acceptor;
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(entry.endpoint().protocol(), ec);
    if (ec) continue;
    set_listen_options(acceptor);
    acceptor.bind(entry.endpoint(), ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) continue;
    const tcp::endpoint bound = acceptor.local_endpoint(ec);
    if (ec) continue;
    impl_->loopback = bound.address().is_loopback();
    return bound.port();
  }
  impl_->acceptor.close(ec);
  throw std::runtime_error("cannot bind " + where);
}

bool HttpServer::on_loopback() const { return impl_->loopback; }

bool HttpServer::tls() const { return impl_->tls.has_value(); }

bool HttpServer::run() {
  if (!impl_->acceptor.is_open()) return false;
  impl_->accept();
  impl_->serving = true;
  std::atomic<bool> ok{true};
  const auto serve = [this, &ok] {
    try {
      impl_->io.run();
    } catch (const std::exception&) {
      ok = false;
      impl_->io.stop();
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < thread_count(impl_->shared.limits.threads); ++i) {
    helpers.emplace_back(serve);
  }
  serve();
  for (std::thread& helper : helpers) helper.join();
  impl_->serving = false;
  return ok;
}

void HttpServer::stop() { impl_->io.stop(); }

bool HttpServer::running() const { return impl_->serving; }

std::size_t HttpServer::connections() const { return impl_->shared.count.total(); }

}  // namespace quenlar::sim
