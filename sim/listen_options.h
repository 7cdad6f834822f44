// The options of a listening socket, which differ per platform: the port
// must be reusable at once after a restart, but never shared with a second
// server.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace quenlar::sim {

// Called on an open acceptor before it binds.
void set_listen_options(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace quenlar::sim
