/*
 * Accepts plain or TLS connections on an Asio I/O context run by several threads and passes on
 * those within the caps. bind() has to come before run(), which returns false while the acceptor
 * is not open. accept() keeps one accept pending and starts the next from its completion handler;
 * admit() counts the peer's address, then picks the TLS or the plain path. The limits, the
 * connection count and the refusal hook sit in one Shared that the serving threads use together.
 */
#include "sim/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/strand.hpp>
#include <stdexcept>
#include <thread>

#include "sim/host_port.h"
#include "sim/http_connection.h"
#include "sim/listen_options.h"

namespace quenlar::sim {

namespace net = connection::net;
namespace ssl = connection::ssl;
using connection::error_code;
using connection::Shared;
using connection::tcp;

namespace {

// A wanted count is taken as it is, even 1. The floor of two also covers hardware_concurrency()
// returning 0 for an unknown number: 0 gives 2 threads, 8 gives 8.
unsigned thread_count(unsigned wanted) {
  if (wanted > 0) return wanted;
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

struct HttpServer::Impl {
  Impl(HttpHandler handler, HttpLimits limits) : shared{std::move(handler), limits, {}, {}} {}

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
    // The strand becomes the new socket's executor, so that two handlers run through it never
    // overlap, whichever threads serve them.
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
    if (!shared.count.admit(address, shared.limits)) {
      if (shared.refused) shared.refused(0, address);
      return;  // closed as it goes
    }
    // Built after the cap check, since the address is moved into it and the refusal hook still
    // needs the text.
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
  // Both calls return 1 on success. The cipher list governs TLS 1.2 and below; OpenSSL keeps the
  // TLS 1.3 suites apart from it.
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
    // Made in place; whether this optional holds a context is what admit() and tls() go by.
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

// Defaulted here, where Impl is complete, as unique_ptr cannot delete a type that is only
// declared.
HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) {
  error_code ec;
  tcp::resolver resolver(impl_->io);
  const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  const std::string where = url_host(host) + ":" + std::to_string(port);
  if (ec || found.empty()) throw std::runtime_error("cannot resolve " + where);
  error_code failure;  // the last address's, said when none could be bound
  for (const auto& entry : found) {
    tcp::acceptor& acceptor = impl_->acceptor;
    // An address that failed after open() leaves the acceptor open, and opening it again would be
    // an error.
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(entry.endpoint().protocol(), ec);
    if (ec) {
      failure = ec;
      continue;
    }
    set_listen_options(acceptor);
    acceptor.bind(entry.endpoint(), ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      failure = ec;
      continue;
    }
    // Read back from the socket, since with port 0 the system chooses the port.
    const tcp::endpoint bound = acceptor.local_endpoint(ec);
    if (ec) continue;
    impl_->loopback = bound.address().is_loopback();
    return bound.port();
  }
  // Leaves the acceptor closed, so that a later run() returns false at once.
  impl_->acceptor.close(ec);
  throw std::runtime_error("cannot bind " + where + ": " + failure.message() +
                           (failure == net::error::address_in_use
                                ? " (another program, or another quenlar-homolog, serves there)"
                                : ""));
}

bool HttpServer::on_loopback() const { return impl_->loopback; }

bool HttpServer::tls() const { return impl_->tls.has_value(); }

bool HttpServer::run() {
  if (!impl_->acceptor.is_open()) return false;
  // Queued before any thread enters io.run(), which returns at once when the context has no work.
  impl_->accept();
  impl_->serving = true;
  std::atomic<bool> ok{true};
  const auto serve = [this, &ok] {
    try {
      impl_->io.run();
    } catch (const std::exception&) {
      ok = false;
      // Makes run() return on the other threads too, so that the joins below come to an end.
      impl_->io.stop();
    }
  };
  std::vector<std::thread> helpers;
  // Counts from 1 because the calling thread serves as well: 4 threads means 3 helpers.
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

void HttpServer::on_refusal(std::function<void(int status, const std::string& address)> hook) {
  // Assigned without a lock, although admit() reads it on the serving threads.
  impl_->shared.refused = std::move(hook);
}

}  // namespace quenlar::sim
