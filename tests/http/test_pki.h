// Certificates made at test time: a CA and server certificates for 127.0.0.1.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace quenlar::test {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Cert = std::unique_ptr<X509, X509Deleter>;

// A key and the certificate that a server shows.
struct ServerIdentity {
  Pkey key;
  Cert cert;
};

// A CA that issues server certificates; its certificate is written to a PEM
// file for the client to trust.
class TestPki {
 public:
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // A certificate from the CA for subject_alt_name ("IP:127.0.0.1",
  // "DNS:other.example"), valid from now+from_days to now+to_days.
  ServerIdentity issue(const std::string& subject_alt_name, int from_days = -1,
                       int to_days = 30) const;
  // A certificate for 127.0.0.1 signed by its own key.
  static ServerIdentity self_signed();

  const std::string& ca_file() const { return ca_file_; }

 private:
  ServerIdentity ca_;
  std::string dir_;
  std::string ca_file_;
};

}  // namespace quenlar::test
