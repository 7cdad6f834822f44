/*
 * Generates a local certificate authority and a server certificate signed by it, and writes
 * ca.pem, server.pem and server.key. make_certs runs the whole path: it checks the extra names,
 * creates the directory, builds and signs both certificates in memory and writes the files last.
 * The helpers hold OpenSSL objects in owning pointers and turn failures into std::runtime_error,
 * so an exception frees what was made so far.
 */
#include "sim/certs.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "sim/host_port.h"
#include "sim/output_file.h"

namespace quenlar::sim {

namespace {

// X509_gmtime_adj takes its offset in seconds as a long: 365 * 86400 is 31536000, which fits even
// where long has 32 bits.
constexpr long kDay = 24 * 60 * 60;
constexpr long kCaDays = 365;
constexpr long kServerDays = 365;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, ExtFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

[[noreturn]] void fail(const std::string& what) {
  std::string message = "cannot " + what;
  // ERR_get_error takes the oldest queued error; clearing the rest below keeps them out of the
  // message of a later failure.
  if (const unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  throw std::runtime_error(message);
}

void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

PkeyPtr new_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("generate an EC P-256 key");
  return key;
}

NamePtr name_of(const char* common_name) {
  NamePtr name(X509_NAME_new());
  if (!name) fail("make a certificate name");
  const auto add = [&](const char* field, const char* value) {
    check(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value), -1, -1, 0),
          "set a certificate name");
  };
  add("O", "Quenlar local homologation");
  add("CN", common_name);
  return name;
}

// The issuer matters for the authority key identifier, which is copied from the issuer's subject
// key identifier, so that extension must be on the issuer already. X509_add_ext adds a copy, and
// ext is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext) fail(std::string("make the certificate extension ") + value);
  check(X509_add_ext(cert, ext.get(), -1), "add a certificate extension");
}

// A certificate for key with the subject's name, valid from an hour ago.
X509Ptr new_cert(EVP_PKEY* key, const X509_NAME* subject, const X509_NAME* issuer, long days) {
  X509Ptr cert(X509_new());
  if (!cert) fail("make a certificate");
  // The field counts from 0, so 2 means X.509 version 3, the one that has extensions.
  check(X509_set_version(cert.get(), 2), "set the certificate version");
  BnPtr serial(BN_new());
  if (!serial) fail("make a serial number");
  check(BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "draw a serial number");
  if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    fail("set the serial number");
  }
  // Starting an hour back lets a client whose clock is slightly behind accept the certificate at
  // once. The end is counted from now, not from that start.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay)) {
    fail("set the validity period");
  }
  check(X509_set_subject_name(cert.get(), subject), "set the subject");
  check(X509_set_issuer_name(cert.get(), issuer), "set the issuer");
  check(X509_set_pubkey(cert.get(), key), "set the public key");
  return cert;
}

// Call this after the last change to the certificate, because the signature covers its contents.
// X509_sign returns the signature's size on success and not 1, so check would not fit.
void sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) <= 0) fail("sign a certificate");
}

void finish(FilePtr file, const std::filesystem::path& path) {
  // Buffered data may fail to be written as late as fclose, so its result is checked too. release
  // gives up ownership, so the deleter does not close the file a second time; when fflush fails,
  // the deleter still closes it.
  if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  FilePtr file(create_output_file(path, false));
  if (PEM_write_X509(file.get(), cert) != 1) fail("write " + path.string());
  finish(std::move(file), path);
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FilePtr file(create_output_file(path, true));
  if (PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("write " + path.string());
  }
  finish(std::move(file), path);
}

// The subjectAltName of the server certificate: its own names first, then
// each other name as an address or a DNS name.
std::string alt_names(const std::vector<std::string>& more_names) {
  std::vector<std::string> entries{"DNS:localhost", "IP:127.0.0.1", "IP:::1"};
  for (const std::string& name : more_names) {
    boost::system::error_code not_address;
    const auto address = boost::asio::ip::make_address(name, not_address);
    const bool is_name = not_address && parse_host_port(name, false).has_value();
    if (!is_name && not_address) throw std::runtime_error("not a host name or address: " + name);
    // to_string gives the usual short form of an address, so "0:0:0:0:0:0:0:1" becomes "IP:::1",
    // which is in the list already and is not added twice.
    const std::string entry = is_name ? "DNS:" + name : "IP:" + address.to_string();
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
  }
  std::string out;
  for (const std::string& entry : entries) out += (out.empty() ? "" : ",") + entry;
  return out;
}

}  // namespace

// ca_key is not written out but freed on return, so no later certificate can be signed by this CA,
// and clients need the new ca.pem after each run. The names are checked first, so a bad one stops
// the run before the directory is created.
void make_certs(const std::filesystem::path& dir, const std::vector<std::string>& more_names) {
  const std::string names = alt_names(more_names);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot create " + dir.string() + ": " + error.message());

  PkeyPtr ca_key = new_key();
  NamePtr ca_name = name_of("Quenlar local homologation CA");
  X509Ptr ca = new_cert(ca_key.get(), ca_name.get(), ca_name.get(), kCaDays);
  // pathlen:0 lets this CA sign end certificates but no further CA.
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must come before the next call: the CA is its own issuer, and its authority key identifier is
  // taken from this value.
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_ext(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign(ca.get(), ca_key.get());

  PkeyPtr server_key = new_key();
  NamePtr server_name = name_of("127.0.0.1");
  // The issuer must be the very name the CA has as its subject, since that is how a client finds
  // the certificate that signed this one.
  X509Ptr server = new_cert(server_key.get(), server_name.get(), ca_name.get(), kServerDays);
  add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(server.get(), ca.get(), NID_subject_alt_name, names.c_str());
  add_ext(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_ext(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign(server.get(), ca_key.get());

  write_cert(dir / "ca.pem", ca.get());
  write_cert(dir / "server.pem", server.get());
  write_key(dir / "server.key", server_key.get());
}

}  // namespace quenlar::sim
