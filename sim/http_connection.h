// The connection that reads requests and writes replies over one stream,
// shared by the plain and the TLS server. Each stream's connection is built
// in a file of its own, so that the two compile side by side.
#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/http_request_reading.h"
#include "sim/http_server.h"

namespace quenlar::sim::connection {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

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

// What every connection of one server reads and counts through.
struct Shared {
  HttpHandler handler;
  HttpLimits limits;
  ConnectionCount count;
  // Told of each request refused unread (its status) and each connection
  // closed at a cap (0); may be empty.
  std::function<void(int status, const std::string& address)> refused = {};
};

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  Connection(Shared& shared, Stream stream, ConnectionSlot slot)
      : shared_(shared),
        stream_(std::move(stream)),
        slot_(std::move(slot)),
        buffer_(buffer_limit(shared.limits)),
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
    bound(*parser_, limits(), lines_);
    socket_layer().expires_after(limits().header_time);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(error_code ec) {
    if (ec) return refuse_or_close(ec);
    if (const auto status = refusal_of_header(*parser_)) return refuse(*status);
    if (parser_->is_done()) return answer();
    // An HTTP/1.0 client knows no 100 (Continue) and sends its body unasked.
    if (parser_->get().version() >= 11 && !parser_->get()[http::field::expect].empty()) {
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
                       if (self->lines_.exceeded()) return self->refuse(431);
                       self->answer();
                     });
  }

  void answer() {
    // HTTP/1.1 keeps the connection unless the request says close; HTTP/1.0
    // only when it asks for keep-alive.
    const bool keep_alive = parser_->get().keep_alive();
    request_version_ = parser_->get().version();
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
      timer_.expires_after(reply.delay);
      timer_.async_wait(
          [self = this->shared_from_this(), reply = std::move(reply), keep](error_code ec) mutable {
            self->delaying_ = false;
            // Ends the watch for the client going, whose handler then does nothing.
            self->socket_layer().cancel();
            if (ec) return self->close();
            self->deliver(std::move(reply), keep);
          });
      delaying_ = true;
      // The delay may be longer than any time limit: none runs while it lasts.
      socket_layer().expires_never();
      watch_while_delaying();
      return;
    }
    deliver(std::move(reply), keep);
  }

  // While a reply waits out its delay, reads to notice the client going: an
  // end of its stream or an error ends the wait and the connection, which
  // gives up its place among the connections at once. Bytes the client sends
  // meanwhile stay for its next request; once they would fill the buffer the
  // watch stops, and the connection waits out the delay.
  void watch_while_delaying() {
    if (buffer_.size() + kFirstRead > buffer_.max_size()) return;
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = this->shared_from_this()](error_code ec, std::size_t n) {
                              if (!ec) self->buffer_.commit(n);
                              if (!self->delaying_) return;
                              if (ec) {
                                self->delaying_ = false;
                                self->timer_.cancel();
                                return self->close();
                              }
                              self->watch_while_delaying();
                            });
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
    // An HTTP/1.1 client assumes the connection stays unless told close; an
    // HTTP/1.0 client assumes it closes unless told keep-alive, and waits for
    // the close otherwise.
    response_.keep_alive(keep_alive);
    if (keep_alive && request_version_ < 11) response_.set(http::field::connection, "keep-alive");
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
    net::async_write(
        stream_, net::buffer(pieces_[next]),
        [self = this->shared_from_this(), interval, keep_alive, next](error_code ec, std::size_t) {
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

  void write(HttpResponse reply, bool keep_alive) {
    prepare(std::move(reply), keep_alive);
    socket_layer().expires_after(limits().body_time);
    http::async_write(stream_, response_,
                      [self = this->shared_from_this(), keep_alive](error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (keep_alive) return self->wait_for_request();
                        // Whatever the client sent after this request is read and dropped
                        // rather than left unread, which would reset the connection under
                        // the reply before the client has read it.
                        self->drain();
                      });
  }

  void refuse_or_close(error_code ec) {
    if (const auto status = status_of_read_error(ec)) return refuse(*status);
    close();
  }

  // Answers with status and closes, once the client has had time to read it.
  void refuse(int status) {
    if (shared_.refused) shared_.refused(status, slot_.address());
    parser_.reset();
    const std::string reason(http::obsolete_reason(static_cast<http::status>(status)));
    write({status, "text/plain; charset=utf-8", reason + "\n", true}, false);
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
  LineBudget lines_;  // the chunk and trailer lines of parser_'s request
  http::response<http::empty_body> continue_;
  http::response<http::string_body> response_;
  std::array<char, 4096> drain_buffer_{};
  std::size_t drained_ = 0;
  unsigned request_version_ = 11;    // of the request being answered
  net::steady_timer timer_;          // a reply's delay, a dribble's pauses
  bool delaying_ = false;            // a reply waits out its delay
  std::vector<std::string> pieces_;  // a reply cut or dribbled
};

// Serves one admitted connection until it closes.
void serve_plain(Shared& shared, tcp::socket socket, ConnectionSlot slot);
void serve_tls(Shared& shared, tcp::socket socket, ssl::context& tls, ConnectionSlot slot);

}  // namespace quenlar::sim::connection
