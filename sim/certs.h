// Certificates for serving the substitute service over HTTPS on this machine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quenlar::sim {

// Writes dir/ca.pem (a new CA certificate), dir/server.pem (a server certificate
// for localhost, 127.0.0.1, ::1 and each of more_names, signed by that CA) and
// dir/server.key (its key, readable by the owner only). more_names are host
// names or IP address literals (an IPv6 one without brackets), each checked
// as --listen checks it. The CA's key is never written, so nothing else can
// be signed with it. Creates dir when missing. Raises std::runtime_error.
void make_certs(const std::filesystem::path& dir, const std::vector<std::string>& more_names = {});

}  // namespace quenlar::sim
