/*
 * Fills an OpenSSL store from the CA bundle libcurl reports, so that the diagnosis starts from the
 * same file. OpenSSL's default paths are used instead when libcurl reports none or its file does
 * not load.
 */
#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "diagnosis/trust_store.h"

namespace quenlar::diagnosis {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The CA bundle libcurl was built to trust; empty when it names none.
std::string curl_ca_bundle() {
  const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return {};
  char* path = nullptr;
  if (curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &path) != CURLE_OK || path == nullptr) {
    return {};
  }
  // path is libcurl's memory; the returned string copies it before handle is cleaned up.
  return path;
}

}  // namespace

std::string load_system_trust(X509_STORE* store) {
  const std::string bundle = curl_ca_bundle();
  if (!bundle.empty() && X509_STORE_load_file(store, bundle.c_str()) == 1) return bundle;
  X509_STORE_set_default_paths(store);
  return "os certificados padrão do OpenSSL";
}

}  // namespace quenlar::diagnosis
