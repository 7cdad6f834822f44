/*
 * Verifies a server's certificate chain with OpenSSL and turns the outcome into a cause and a
 * Portuguese explanation. judge_chain fills a store with trusted certificates, sets the expected
 * host, runs the verification and maps its error code to a verdict, taking names and dates from
 * the certificate concerned. chain_facts describes the same kind of chain without judging it. Both
 * borrow the chain and leave its release to the caller.
 */
#include "diagnosis/tls_verdict.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "diagnosis/outside_text.h"
#include "diagnosis/trust_store.h"

namespace quenlar::diagnosis {

namespace {

// These deleters hand OpenSSL's C objects to unique_ptr, so the early returns below release them
// too.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

constexpr std::size_t kNameShown = 200;

// A name as RFC 2253 text, made visible and bounded.
std::string name_text(const X509_NAME* name) {
  const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || name == nullptr) return {};
  // RFC 2253 output escapes bytes above 127 as hexadecimal. Clearing ESC_MSB keeps them as UTF-8,
  // so an accented letter stays readable.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // data points into the BIO's own memory and has no terminating zero, so the length is needed and
  // bio must outlive the use.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return bounded_text(std::string_view(data, static_cast<std::size_t>(length)), kNameShown);
}

// The null test has to come first, since ASN1_TIME_to_tm takes a null time to mean the current
// one. The parts are in UTC, hence the fixed "Z".
std::string time_text(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

CertificateFacts facts_of(X509* cert) {
  return {name_text(X509_get_subject_name(cert)), name_text(X509_get_issuer_name(cert)),
          time_text(X509_get0_notBefore(cert)), time_text(X509_get0_notAfter(cert))};
}

// The DNS names and addresses a certificate carries, as a list for the user.
std::string names_in(X509* cert) {
  // The decoded extension is a new object that the caller owns. It is null when the certificate
  // has no such extension, which makes count 0 below.
  const std::unique_ptr<GENERAL_NAMES, NamesFree> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  std::string list;
  int shown = 0;
  const int count = names ? sk_GENERAL_NAME_num(names.get()) : 0;
  for (int i = 0; i < count && shown < 10; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    std::string text;
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      text =
          bounded_text(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                        static_cast<std::size_t>(ASN1_STRING_length(dns))),
                       80);
    } else if (name->type == GEN_IPADD) {
      const std::unique_ptr<char, void (*)(char*)> ip(
          OPENSSL_buf2hexstr(ASN1_STRING_get0_data(name->d.iPAddress),
                             ASN1_STRING_length(name->d.iPAddress)),
          [](char* p) { OPENSSL_free(p); });
      const ASN1_OCTET_STRING* raw = name->d.iPAddress;
      if (ASN1_STRING_length(raw) == 4) {
        const unsigned char* b = ASN1_STRING_get0_data(raw);
        text = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
               "." + std::to_string(b[3]);
      } else {
        text = ip ? ip.get() : "?";
      }
    } else {
      // Other kinds, such as e-mail addresses and URIs, play no part in matching a host and do not
      // use up one of the ten places.
      continue;
    }
    list += (list.empty() ? "" : ", ") + text;
    ++shown;
  }
  if (count > shown && shown == 10) list += ", …";
  if (list.empty())
    list = "nenhum nome alternativo; assunto " + name_text(X509_get_subject_name(cert));
  return list;
}

bool is_address(const std::string& host) {
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

ChainFacts chain_facts(STACK_OF(X509) * chain) {
  ChainFacts facts;
  if (chain == nullptr) return facts;
  // The length counts the whole chain even when the list is cut: twelve certificates give length
  // 12 and ten entries.
  facts.length = static_cast<std::size_t>(sk_X509_num(chain));
  for (int i = 0; i < sk_X509_num(chain) && facts.certificates.size() < kChainShown; ++i) {
    facts.certificates.push_back(facts_of(sk_X509_value(chain, i)));
  }
  return facts;
}

TlsVerdict judge_chain(STACK_OF(X509) * chain, const std::string& host,
                       const std::string& ca_file) {
  TlsVerdict verdict;
  X509* leaf = chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  if (leaf == nullptr) return {Cause::TlsHandshakeFailed, "o servidor não enviou certificado", ""};
  const std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!ca_file.empty()) {
    X509_STORE_load_file(store.get(), ca_file.c_str());
    verdict.trust = "o arquivo " + ca_file + " (--cacert)";
  } else {
    verdict.trust = load_system_trust(store.get());
  }
  const std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  // The server's chain is passed as untrusted material for building a path; trust comes from the
  // store alone. ctx refers to the store, which is declared earlier and so destroyed later.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, chain) != 1) {
    return {Cause::TlsHandshakeFailed, "não foi possível verificar a cadeia", verdict.trust};
  }
  // param belongs to ctx and must not be freed. The expected host has to be set on it before
  // X509_verify_cert, or the name would not be checked.
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  // OpenSSL matches addresses and DNS names against different entries of the certificate, so the
  // host must go to the right setter. The length 0 for a name means that it ends at its
  // terminating zero.
  if (is_address(bare)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, bare.c_str(), 0);
  }
  // A trusted chain leaves cause at None and detail empty, with trust still telling what it was
  // judged against.
  if (X509_verify_cert(ctx.get()) == 1) return verdict;
  const int error = X509_STORE_CTX_get_error(ctx.get());
  X509* at = X509_STORE_CTX_get_current_cert(ctx.get());
  // Some errors concern no particular certificate; the leaf then stands in so that facts can be
  // filled.
  if (at == nullptr) at = leaf;
  // The error may lie above the leaf: with an expired intermediate, the subject and date shown are
  // the intermediate's.
  const CertificateFacts facts = facts_of(at);
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      verdict.cause = Cause::TlsExpired;
      verdict.detail = "certificado vencido em " + facts.not_after + " (" + facts.subject + ")";
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      verdict.cause = Cause::TlsNotYetValid;
      verdict.detail =
          "certificado só vale a partir de " + facts.not_before + " (" + facts.subject + ")";
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      verdict.cause = Cause::TlsNameMismatch;
      // The host is compared with the leaf only, so the names listed are the leaf's.
      verdict.detail = "o certificado não é de " + bare + "; ele é de: " + names_in(leaf);
      break;
    // Here the server's own certificate is self-signed. A self-signed root further up the chain
    // that the store lacks falls under the unknown authority below.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      verdict.cause = Cause::TlsSelfSigned;
      verdict.detail = "certificado autoassinado (" + facts.subject + ")";
      break;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      verdict.cause = Cause::TlsUnknownCa;
      verdict.detail = "autoridade desconhecida: " + facts.issuer +
                       ", que não está entre os certificados confiáveis (" + verdict.trust + ")";
      break;
    default:
      verdict.cause = Cause::TlsHandshakeFailed;
      verdict.detail = std::string("certificado recusado: ") + X509_verify_cert_error_string(error);
      break;
  }
  return verdict;
}

}  // namespace quenlar::diagnosis
