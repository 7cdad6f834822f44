// Certificates for serving the substitute service over HTTPS on this machine.
#pragma once

#include <filesystem>

namespace quenlar::sim {

// Writes dir/ca.pem (a new CA certificate), dir/server.pem (a server certificate
// for 127.0.0.1 and localhost, signed by that CA) and dir/server.key (its key,
// readable by the owner only). The CA's key is never written, so nothing else
// can be signed with it. Creates dir when missing. Raises std::runtime_error.
void make_certs(const std::filesystem::path& dir);

}  // namespace quenlar::sim
