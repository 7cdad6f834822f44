// Why a server's certificate chain is not trusted, in words, judged with
// OpenSSL against the certificates the exchange trusts.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "diagnosis/cause.h"
#include "diagnosis/layer_result.h"

namespace quenlar::diagnosis {

// The most certificates of a chain a result keeps.
inline constexpr std::size_t kChainShown = 10;

struct ChainFacts {
  std::vector<CertificateFacts> certificates;  // the first kChainShown
  std::size_t length = 0;                      // all that the server sent
};

// The facts of a chain a server sent, leaf first.
ChainFacts chain_facts(STACK_OF(X509) * chain);

struct TlsVerdict {
  Cause cause = Cause::None;  // None: trusted for host
  std::string detail;         // what is wrong, in Portuguese
  std::string trust;          // which certificates were trusted
};

// Judges the chain a server sent (leaf first) for host (a name or an address)
// against ca_file, or the system's certificates when it is empty.
TlsVerdict judge_chain(STACK_OF(X509) * chain, const std::string& host, const std::string& ca_file);

}  // namespace quenlar::diagnosis
