/*
 * Makes P-256 keys and X.509 certificates with OpenSSL for TLS tests. The constructor creates a
 * self-signed CA and writes its certificate to a new temporary directory, which the destructor
 * removes; issue then signs server certificates with the CA key held in memory. A failed OpenSSL
 * step throws through check, and the unique_ptr owners free what was built so far.
 */
#include "tests/http/test_pki.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quenlar::test {

namespace {

struct ExtensionDeleter {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

Pkey new_key() {
  Pkey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

// The context lets OpenSSL compute values such as "hash" and "keyid:always" from cert and issuer,
// so the public key and the issuer's own key identifier must be in place before they are asked
// for.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionDeleter> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext != nullptr, value);
  // X509_add_ext stores a copy, so ext is still freed here.
  check(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

// A certificate for key; issuer and issuer_key of none make it self-signed.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               bool is_ca, const std::string& subject_alt_name, int from_days, int to_days) {
  // Serials run 1, 2, 3 within the process, since an issuer must not use one twice; the atomic
  // keeps them distinct across threads.
  static std::atomic<long> serial{1};
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The field counts from 0, so 2 means X.509 version 3, which extensions require.
  check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) == 1, "serial");
  // Offsets are seconds from now: -1 day becomes -86400, which leaves room for clocks that differ
  // a little. A negative to_days gives a certificate that has already expired.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_days * 86400L) != nullptr,
        "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), to_days * 86400L) != nullptr, "notAfter");
  check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "CN");
  // A self-signed certificate is its own signer, so its subject name must be set before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  EVP_PKEY* signer_key = issuer_key != nullptr ? issuer_key : key;
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, subject_alt_name.c_str());
  }
  // The signature covers the fields and extensions above, so signing comes last; the result is the
  // signature's size, or 0 on failure.
  check(X509_sign(cert.get(), signer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

}  // namespace

TestPki::TestPki() {
  ca_.key = new_key();
  ca_.cert = make_cert(ca_.key.get(), "Quenlar Test CA", nullptr, nullptr, true, "", -1, 30);

  std::string pattern = (std::filesystem::temp_directory_path() / "quenlar-pki-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so pattern holds the real directory name afterwards.
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  dir_ = pattern;
  ca_file_ = dir_ + "/ca.pem";
  std::unique_ptr<BIO, BioDeleter> out(BIO_new_file(ca_file_.c_str(), "w"));
  check(out != nullptr, "BIO_new_file");
  check(PEM_write_bio_X509(out.get(), ca_.cert.get()) == 1, "PEM_write_bio_X509");
}

TestPki::~TestPki() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

ServerIdentity TestPki::issue(const std::string& subject_alt_name, int from_days,
                              int to_days) const {
  ServerIdentity id;
  id.key = new_key();
  id.cert = make_cert(id.key.get(), "127.0.0.1", ca_.cert.get(), ca_.key.get(), false,
                      subject_alt_name, from_days, to_days);
  return id;
}

ServerIdentity TestPki::self_signed() {
  ServerIdentity id;
  id.key = new_key();
  // With no issuer passed, the certificate does not chain to the CA in ca_file_, so a client that
  // trusts only that file rejects it.
  id.cert = make_cert(id.key.get(), "127.0.0.1", nullptr, nullptr, false, "IP:127.0.0.1", -1, 30);
  return id;
}

}  // namespace quenlar::test
