#include "sim/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/ascii.h"
#include "sim/host_port.h"
#include "sim/listen_options.h"

namespace quenlar::sim {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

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

// What a connection may still read after a refusal, so that the client reads
// the refusal before the connection closes under what it still sends.
constexpr std::size_t kDrainBytes = 4 << 20;
constexpr auto kDrainTime = 2s;

// Open connections, in all and per client address.
class ConnectionCount {
 public:
  bool admit(const std::string& address, const HttpLimits& limits) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t& mine = per_address_[address];
    if (total_ >= limits.max_connections || mine >= limits.max_connections_per_address) {
      if (mine == 0) per_address_.erase(address);
      return false;
    }
    ++mine;
    ++total_;
    return true;
  }
  void release(const std::string& address) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = per_address_.find(address);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
    --total_;
  }
  std::size_t total() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> per_address_;
  std::size_t total_ = 0;
};

// One admitted connection's place in the count, given back when it ends.
class ConnectionSlot {
 public:
  ConnectionSlot(ConnectionCount& count, std::string address)
      : count_(&count), address_(std::move(address)) {}
  ConnectionSlot(ConnectionSlot&& other) noexcept
      : count_(std::exchange(other.count_, nullptr)), address_(std::move(other.address_)) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (count_) count_->release(address_);
  }
  const std::string& address() const { return address_; }

 private:
  ConnectionCount* count_;
  std::string address_;
};

struct Shared {
  HttpHandler handler;
  HttpLimits limits;
  ConnectionCount count;
};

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

// The refusal a request's header lines earn before its body is read, if any.
std::optional<int> refusal_of_header(const http::request_parser<http::string_body>& parser) {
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

// The status that answers a failure to read a request, or none when the
// connection just ends (as it does when the time to read runs out: the stream
// closes the socket then).
std::optional<int> status_of_read_error(const error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return 413;
  if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return 400;
  }
  return std::nullopt;
}

using RequestParser = http::request_parser<http::string_body>;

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

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  Connection(Shared& shared, Stream stream, ConnectionSlot slot)
      : shared_(shared),
        stream_(std::move(stream)),
        slot_(std::move(slot)),
        timer_(stream_.get_executor()) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

 private:
  beast::tcp_stream& socket_layer() { return beast::get_lowest_layer(stream_); }
  const HttpLimits& limits() const { return shared_.limits; }

  void begin() {
    if constexpr (kTls) {
      socket_layer().expires_after(limits().header_time);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code ec) {
                                if (ec) return self->close();
                                self->wait_for_request();
                              });
    } else {
      wait_for_request();
    }
  }

  // Waits, at most the idle time, for a request's first byte.
  void wait_for_request() {
    if (buffer_.size() > 0) return read_header();
    socket_layer().expires_after(limits().idle_time);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = this->shared_from_this()](error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->read_header();
                            });
  }

  void read_header() {
    parser_.emplace();
    bound(*parser_, limits());
    socket_layer().expires_after(limits().header_time);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(error_code ec) {
    if (ec) return refuse_or_close(ec);
    if (const auto status = refusal_of_header(*parser_)) return refuse(*status);
    if (parser_->is_done()) return answer();
    if (!parser_->get()[http::field::expect].empty()) {
      // The client waits for this before it sends the body.
      continue_ = {http::status::continue_, parser_->get().version()};
      socket_layer().expires_after(limits().body_time);
      http::async_write(stream_, continue_,
                        [self = this->shared_from_this()](error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    socket_layer().expires_after(limits().body_time);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) {
                       if (ec) return self->refuse_or_close(ec);
                       self->answer();
                     });
  }

  void answer() {
    const bool keep_alive = parser_->get().keep_alive();
    HttpRequest request = request_of(parser_->release(), slot_.address(), kTls);
    parser_.reset();
    HttpResponse reply;
    try {
      reply = shared_.handler(request);
    } catch (const std::exception&) {
      reply = {500, "text/plain; charset=utf-8", "Internal error\n", true};
    }
    const bool keep = keep_alive && !reply.close;
    if (reply.delay > 0ms) {
      // No socket operation is pending while the timer runs, so no time limit cuts it short.
      timer_.expires_after(reply.delay);
      timer_.async_wait(
          [self = this->shared_from_this(), reply = std::move(reply), keep](error_code ec) mutable {
            if (ec) return self->close();
            self->deliver(std::move(reply), keep);
          });
      return;
    }
    deliver(std::move(reply), keep);
  }

  void deliver(HttpResponse reply, bool keep_alive) {
    switch (reply.delivery) {
      case Delivery::Whole:
        return write(std::move(reply), keep_alive);
      case Delivery::Close:
        return close();
      case Delivery::Reset:
        return reset();
      case Delivery::Cut: {
        const std::size_t cut = reply.cut_after;
        std::string bytes = serialized(std::move(reply), false);
        const auto head_end = bytes.find("\r\n\r\n");
        bytes.resize(std::min(bytes.size(), head_end + 4 + cut));
        pieces_ = {std::move(bytes)};
        return send_pieces(0ms, false);
      }
      case Delivery::Dribble: {
        const auto chunks = static_cast<std::size_t>(std::max(1, reply.chunks));
        const auto interval = reply.dribble_time / static_cast<int>(chunks);
        const std::string bytes = serialized(std::move(reply), keep_alive);
        pieces_.clear();
        const std::size_t size = (bytes.size() + chunks - 1) / chunks;
        for (std::size_t at = 0; at < bytes.size(); at += std::max<std::size_t>(size, 1)) {
          pieces_.push_back(bytes.substr(at, size));
        }
        return send_pieces(interval, keep_alive);
      }
    }
  }

  void prepare(HttpResponse reply, bool keep_alive) {
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(reply.status));
    if (!reply.content_type.empty()) response_.set(http::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.fields) response_.set(name, value);
    response_.body() = std::move(reply.body);
    response_.keep_alive(keep_alive);
    response_.prepare_payload();
  }

  // The reply's bytes as they would go out whole.
  std::string serialized(HttpResponse reply, bool keep_alive) {
    prepare(std::move(reply), keep_alive);
    std::ostringstream out;
    out << response_;
    return std::move(out).str();
  }

  // Sends pieces_ one by one, waiting `interval` between them, then goes on
  // to the next request or closes.
  void send_pieces(std::chrono::milliseconds interval, bool keep_alive, std::size_t next = 0) {
    if (next >= pieces_.size()) {
      if (keep_alive) return wait_for_request();
      return close();
    }
    socket_layer().expires_after(limits().body_time);
    net::async_write(stream_, net::buffer(pieces_[next]),
                     [self = this->shared_from_this(), interval, keep_alive, next](
                         error_code ec, std::size_t) {
                       if (ec) return self->close();
                       if (next + 1 >= self->pieces_.size() || interval <= 0ms) {
                         return self->send_pieces(interval, keep_alive, next + 1);
                       }
                       self->timer_.expires_after(interval);
                       self->timer_.async_wait([self, interval, keep_alive, next](error_code ec) {
                         if (ec) return self->close();
                         self->send_pieces(interval, keep_alive, next + 1);
                       });
                     });
  }

  void write(HttpResponse reply, bool keep_alive, bool then_drain = false) {
    prepare(std::move(reply), keep_alive);
    socket_layer().expires_after(limits().body_time);
    http::async_write(
        stream_, response_,
        [self = this->shared_from_this(), keep_alive, then_drain](error_code ec, std::size_t) {
          if (ec) return self->close();
          if (keep_alive) return self->wait_for_request();
          if (then_drain) return self->drain();
          self->close();
        });
  }

  void refuse_or_close(error_code ec) {
    if (const auto status = status_of_read_error(ec)) return refuse(*status);
    close();
  }

  // Answers with status and closes, once the client has had time to read it.
  void refuse(int status) {
    parser_.reset();
    const std::string reason(http::obsolete_reason(static_cast<http::status>(status)));
    write({status, "text/plain; charset=utf-8", reason + "\n", true}, false, true);
  }

  // Stops sending and reads, bounded, what the client still sends, so that
  // closing does not reset the connection before the refusal is read.
  void drain() {
    error_code ignored;
    socket_layer().socket().shutdown(tcp::socket::shutdown_send, ignored);
    socket_layer().expires_after(kDrainTime);
    drain_more();
  }

  void drain_more() {
    socket_layer().async_read_some(net::buffer(drain_buffer_),
                                   [self = this->shared_from_this()](error_code ec, std::size_t n) {
                                     self->drained_ += n;
                                     if (ec || self->drained_ >= kDrainBytes) return self->close();
                                     self->drain_more();
                                   });
  }

  void close() {
    error_code ignored;
    socket_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket_layer().close();
  }

  // Closes with a reset: lingering off, nothing sent.
  void reset() {
    error_code ignored;
    socket_layer().socket().set_option(net::socket_base::linger(true, 0), ignored);
    socket_layer().close();
  }

  static constexpr std::size_t kFirstRead = 4096;

  Shared& shared_;
  Stream stream_;
  ConnectionSlot slot_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  http::response<http::empty_body> continue_;
  http::response<http::string_body> response_;
  std::array<char, 4096> drain_buffer_{};
  std::size_t drained_ = 0;
  net::steady_timer timer_;           // a reply's delay, a dribble's pauses
  std::vector<std::string> pieces_;  // a reply cut or dribbled
};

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
    ConnectionSlot slot(shared.count, std::move(address));
    socket.set_option(tcp::no_delay(true), ec);
    if (tls) {
      using Tls = beast::ssl_stream<beast::tcp_stream>;
      std::make_shared<Connection<Tls>>(shared, Tls(beast::tcp_stream(std::move(socket)), *tls),
                                        std::move(slot))
          ->start();
    } else {
      std::make_shared<Connection<beast::tcp_stream>>(shared, beast::tcp_stream(std::move(socket)),
                                                      std::move(slot))
          ->start();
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
