// The network layers' probes over libcurl: a connection, a TLS handshake and
// a GET, each bounded in time, each judged into a cause.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "diagnosis/cause.h"
#include "diagnosis/layer_result.h"

namespace quenlar::diagnosis {

struct ProbeSettings {
  std::string proxy;    // libcurl's proxy address; empty: a direct connection
  std::string ca_file;  // the CA file to trust; empty: the system's certificates
  std::chrono::milliseconds limit{30000};
};

struct ConnectOutcome {
  Cause cause = Cause::None;
  std::string detail;     // the failure in words; empty when connected
  long proxy_status = 0;  // the proxy's answer to CONNECT; 0 without a proxy
};

// A TCP connection to address (numeric) and port, directly.
ConnectOutcome connect_directly(const std::string& address, const std::string& port,
                                const ProbeSettings& settings);
// A tunnel through settings.proxy to host and port (CONNECT).
ConnectOutcome connect_through_proxy(const std::string& host, const std::string& port,
                                     const ProbeSettings& settings);

struct TlsOutcome {
  Cause cause = Cause::None;
  std::string detail;   // the verdict in words
  std::string version;  // "TLSv1.3"
  std::string cipher;
  std::vector<CertificateFacts> chain;
  std::size_t chain_length = 0;
  std::string trust;  // which certificates were trusted
};

// A TLS handshake with host and port, verified as the exchange verifies it.
TlsOutcome tls_handshake(const std::string& host, const std::string& port,
                         const ProbeSettings& settings);

struct HttpOutcome {
  Cause cause = Cause::None;  // a transport failure; None when a final reply came
  std::string detail;
  long status = 0;
  std::string reason;        // the reason phrase, as sent
  std::string content_type;  // as sent
  std::string body;          // at most kBodyLimit bytes
  bool body_cut = false;
  std::string date;  // the Date field, as sent; empty for none
  std::chrono::system_clock::time_point received_at;
  std::vector<std::string> redirects;  // "301 → https://…" for each redirect followed
  std::string final_url;
};

inline constexpr std::size_t kBodyLimit = std::size_t{4} << 20;

// A GET of url, following redirects to its own scheme, host and port (five at most).
HttpOutcome http_get(const std::string& url, const ProbeSettings& settings);

}  // namespace quenlar::diagnosis
