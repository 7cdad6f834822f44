#include <winsock2.h>

#include "sim/listen_options.h"

namespace quenlar::sim {

// On Windows SO_REUSEADDR would let a second server take the port; the
// exclusive use keeps it ours.
void set_listen_options(boost::asio::ip::tcp::acceptor& acceptor) {
  using exclusive_use =
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_use(true));
}

}  // namespace quenlar::sim
