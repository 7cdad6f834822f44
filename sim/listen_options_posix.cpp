#include "sim/listen_options.h"

namespace quenlar::sim {

// SO_REUSEADDR lets a restarted server bind while old connections linger in
// TIME_WAIT; without SO_REUSEPORT a second server cannot bind the same port.
void set_listen_options(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true));
}

}  // namespace quenlar::sim
