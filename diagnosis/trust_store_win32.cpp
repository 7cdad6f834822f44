#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>
// After wincrypt.h, whose X509_NAME and kin OpenSSL's headers take back.
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "diagnosis/trust_store.h"

namespace quenlar::diagnosis {

namespace {

struct StoreCloser {
  void operator()(void* store) const { ::CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

}  // namespace

std::string load_system_trust(X509_STORE* store) {
  // The ROOT store, as libcurl's native CA option imports it.
  const std::unique_ptr<void, StoreCloser> root(::CertOpenSystemStoreW(0, L"ROOT"));
  if (!root) return "repositório ROOT do Windows (não pôde ser aberto)";
  int count = 0;
  const CERT_CONTEXT* context = nullptr;
  while ((context = ::CertEnumCertificatesInStore(static_cast<HCERTSTORE>(root.get()), context)) !=
         nullptr) {
    const unsigned char* bytes = context->pbCertEncoded;
    const std::unique_ptr<X509, X509Free> cert(
        d2i_X509(nullptr, &bytes, static_cast<long>(context->cbCertEncoded)));
    if (cert && X509_STORE_add_cert(store, cert.get()) == 1) ++count;
  }
  return "repositório ROOT do Windows, " + std::to_string(count) + " certificados";
}

}  // namespace quenlar::diagnosis
