// Connections over TLS.
#include "sim/http_connection.h"

namespace quenlar::sim::connection {

// The stream is set up from tls, and start() runs the server handshake before the first request is
// read.
void serve_tls(Shared& shared, tcp::socket socket, ssl::context& tls, ConnectionSlot slot) {
  using Tls = beast::ssl_stream<beast::tcp_stream>;
  std::make_shared<Connection<Tls>>(shared, Tls(beast::tcp_stream(std::move(socket)), tls),
                                    std::move(slot))
      ->start();
}

}  // namespace quenlar::sim::connection
