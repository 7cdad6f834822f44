// Connections over plain TCP.
#include "sim/http_connection.h"

namespace quenlar::sim::connection {

// The connection keeps itself alive through the handlers it starts; shared is held by reference
// and must outlive it.
void serve_plain(Shared& shared, tcp::socket socket, ConnectionSlot slot) {
  std::make_shared<Connection<beast::tcp_stream>>(shared, beast::tcp_stream(std::move(socket)),
                                                  std::move(slot))
      ->start();
}

}  // namespace quenlar::sim::connection
