// The certificates this system trusts when no CA file is given, as the
// exchange's TLS trusts them: one file per platform.
#pragma once

#include <openssl/x509_vfy.h>

#include <string>

namespace quenlar::diagnosis {

// Adds the system's trusted certificates to store and says where they came
// from ("/etc/ssl/certs/ca-certificates.crt", "repositório ROOT do Windows, 62
// certificados").
std::string load_system_trust(X509_STORE* store);

}  // namespace quenlar::diagnosis
