/*
 * Tries the network steps towards the service with libcurl and names the cause when one fails: a
 * plain connection, a CONNECT through the proxy, a TLS handshake and an HTTP GET. Every attempt
 * gets its own Probe, which applies the shared limits, proxy and certificate settings, performs
 * one transfer and maps its error to a Cause. The OpenSSL callbacks fill the Probe's Handshake,
 * and the header and body callbacks fill the Reading of http_get. The TLS and GET steps take the
 * server as already reached, so a timeout there means no reply.
 */
#include "diagnosis/curl_probe.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <string_view>

#include "common/ascii.h"
#include "common/secret_mask.h"
#include "diagnosis/outside_text.h"
#include "diagnosis/socket_error.h"
#include "diagnosis/tls_verdict.h"
#include "service/http_exchange.h"

namespace quenlar::diagnosis {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

constexpr int kMaxRedirects = 5;

bool global_init_done() {
  // The local static runs the global initialization once, even when threads arrive together, and
  // keeps its result for later calls.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

struct X509StackFree {
  void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};

// What a TLS handshake showed: libcurl keeps its connection to itself once a
// connect-only transfer ends, so the facts are taken when the handshake is done.
struct Handshake {
  bool done = false;
  std::string version;
  std::string cipher;
  std::unique_ptr<STACK_OF(X509), X509StackFree> chain;
};

int handshake_index() {
  // One index serves the whole process: on_ssl_context stores under it and on_tls_info reads under
  // it, so both must get the same number.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

extern "C" void on_tls_info(const SSL* ssl, int where, int) {
  // OpenSSL calls this at many points of a handshake; version, cipher and chain are settled only
  // at its end.
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  auto* handshake =
      static_cast<Handshake*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), handshake_index()));
  if (handshake == nullptr) return;
  handshake->done = true;
  handshake->version = SSL_get_version(ssl);
  handshake->cipher = SSL_get_cipher_name(ssl);
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
    // The stack from OpenSSL belongs to the connection. This makes a new stack holding its own
    // reference to each certificate, which X509StackFree releases, so the chain outlives the
    // connection.
    handshake->chain.reset(X509_chain_up_ref(chain));
  }
}

// libcurl calls this before the handshake with the context it is about to use; user is the Probe's
// handshake_, which on_tls_info later finds through the context.
extern "C" CURLcode on_ssl_context(CURL*, void* context, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_ex_data(ctx, handshake_index(), user);
  SSL_CTX_set_info_callback(ctx, on_tls_info);
  return CURLE_OK;
}

// One libcurl handle with the settings every probe shares.
class Probe {
 public:
  // libcurl keeps the addresses of error_ and handshake_, so a Probe must stay where it was built.
  // The limit bounds both the connection phase and the whole transfer.
  explicit Probe(const ProbeSettings& settings) : settings_(settings) {
    if (global_init_done()) handle_.reset(curl_easy_init());
    if (!handle_) return;
    set(CURLOPT_ERRORBUFFER, error_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.limit.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.limit.count()));
    set(CURLOPT_USERAGENT, user_agent().c_str());
    // The proxy found is the one tried, whatever libcurl would find itself.
    set(CURLOPT_PROXY, settings.proxy.c_str());
    // An empty CURLOPT_PROXY means no proxy, even if the environment names one. With a proxy set,
    // the empty exception list overrides the environment's no_proxy, so that no host bypasses the
    // proxy under test.
    if (!settings.proxy.empty()) set(CURLOPT_NOPROXY, "");
    set(CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&handshake_));
    trust(true);
  }

  CURL* get() const { return handle_.get(); }
  bool ready() const { return static_cast<bool>(handle_); }

  template <class T>
  void set(CURLoption option, T value) {
    if (handle_) curl_easy_setopt(handle_.get(), option, value);
  }

  // Certificate checks on (as the exchange makes them) or off.
  void trust(bool verify) {
    set(CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    set(CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    // With a CA file, clearing CAPATH keeps libcurl's default certificate folder from counting as
    // well; without one, the system's own store is used.
    if (!settings_.ca_file.empty()) {
      set(CURLOPT_CAINFO, settings_.ca_file.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else {
      set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
  }

  CURLcode perform() {
    // Emptied first so that words() never shows the message of an earlier run; if it stays empty,
    // words() falls back to libcurl's general text for the code.
    error_[0] = '\0';
    return handle_ ? curl_easy_perform(handle_.get()) : CURLE_FAILED_INIT;
  }

  // libcurl's words for the last failure, bounded and visible.
  std::string words(CURLcode code) const {
    const std::string text = error_[0] != '\0' ? error_ : curl_easy_strerror(code);
    return bounded_text(without_credentials(text), 200);
  }

  long os_error() const {
    long error = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_OS_ERRNO, &error);
    return error;
  }

  bool connected() const {
    // The time stays 0 until a connection is made, to the proxy if there is one.
    curl_off_t connect = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_CONNECT_TIME_T, &connect);
    return connect > 0;
  }

  long connect_code() const {
    // Stays 0 when no proxy answered a CONNECT.
    long code = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_HTTP_CONNECTCODE, &code);
    return code;
  }

  // The connection layer has reached the server before: a wait that runs out
  // is a server that does not answer.
  void reached_before() { after_connect_ = true; }

  // What the handshake showed, once it is done.
  const Handshake& handshake() const { return handshake_; }

  // The cause of a failed transfer, as far as the code and the system's error tell.
  Cause cause_of(CURLcode code) const {
    const Cause system = socket_error_cause(os_error());
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return Cause::NameNotFound;
      case CURLE_OPERATION_TIMEDOUT:
        // The same code has two meanings: time that ran out after a connection is a silent server,
        // and before one it is a connection that never completed.
        return after_connect_ || connected() ? Cause::NoReply : Cause::ConnectionTimeout;
      case CURLE_COULDNT_CONNECT:
        return system != Cause::None ? system : Cause::ConnectionRefused;
      case CURLE_GOT_NOTHING:
        return Cause::ConnectionReset;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        return system != Cause::None ? system : Cause::ConnectionReset;
      case CURLE_SSL_CONNECT_ERROR:
        // Only a reset outranks the TLS failure here; other system errors are ignored.
        return system == Cause::ConnectionReset ? system : Cause::TlsHandshakeFailed;
      default:
        // A refused certificate lands here and, with no system error recognized, becomes
        // TlsHandshakeFailed, the cause on which tls_handshake looks further.
        return system != Cause::None ? system : Cause::TlsHandshakeFailed;
    }
  }

 private:
  // Held by reference and read again by trust(), so the settings must outlive the Probe.
  const ProbeSettings& settings_;
  CurlHandle handle_;
  Handshake handshake_;
  bool after_connect_ = false;
  char error_[CURL_ERROR_SIZE] = {};
};

std::string url_host(const std::string& host) {
  // A colon marks an IPv6 address, which a URL needs in brackets: "::1" becomes "[::1]", while
  // "[::1]" stays as it is.
  return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

// The answer of a proxy to CONNECT, judged.
ConnectOutcome proxy_answer(long status, const std::string& proxy) {
  const std::string shown = without_credentials(proxy);
  if (status == 407) {
    return {Cause::ProxyAuthRequired, "o proxy " + shown + " pede autenticação (407)", status};
  }
  return {Cause::ProxyRefused,
          "o proxy " + shown + " recusou o CONNECT com " + std::to_string(status), status};
}

TlsOutcome tls_failure(Cause cause, std::string detail) {
  TlsOutcome outcome;
  outcome.cause = cause;
  outcome.detail = std::move(detail);
  return outcome;
}

}  // namespace

ConnectOutcome connect_directly(const std::string& address, const std::string& port,
                                const ProbeSettings& settings) {
  ProbeSettings direct = settings;
  direct.proxy.clear();
  Probe probe(direct);
  const std::string url = "http://" + url_host(address) + ":" + port + "/";
  probe.set(CURLOPT_URL, url.c_str());
  // Stops once the connection stands; no HTTP request is sent.
  probe.set(CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode code = probe.perform();
  if (code == CURLE_OK) return {};
  return {probe.cause_of(code), probe.words(code), 0};
}

ConnectOutcome connect_through_proxy(const std::string& host, const std::string& port,
                                     const ProbeSettings& settings) {
  Probe probe(settings);
  const std::string url = "http://" + url_host(host) + ":" + port + "/";
  probe.set(CURLOPT_URL, url.c_str());
  // For an http URL libcurl would not send CONNECT to the proxy without this.
  probe.set(CURLOPT_HTTPPROXYTUNNEL, 1L);
  probe.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  probe.set(CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode code = probe.perform();
  const long status = probe.connect_code();
  // The proxy's status is judged before the transfer code, because libcurl reports a refused
  // CONNECT as a general error. 407 and 502 both go to proxy_answer; 200 and 0 (no answer) go on
  // to the code.
  if (status != 0 && (status < 200 || status > 299)) return proxy_answer(status, settings.proxy);
  if (code == CURLE_OK) return {Cause::None, "", status};
  return {probe.cause_of(code), probe.words(code), status};
}

TlsOutcome tls_handshake(const std::string& host, const std::string& port,
                         const ProbeSettings& settings) {
  const std::string url = "https://" + url_host(host) + ":" + port + "/";
  const auto handshake = [&](Probe& probe) {
    probe.reached_before();
    probe.set(CURLOPT_URL, url.c_str());
    probe.set(CURLOPT_CONNECT_ONLY, 1L);
    if (!settings.proxy.empty()) probe.set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    return probe.perform();
  };
  const auto describe = [](TlsOutcome& outcome, const Handshake& handshake) {
    if (!handshake.done) return;
    outcome.version = handshake.version;
    outcome.cipher = handshake.cipher;
    const ChainFacts chain = chain_facts(handshake.chain.get());
    outcome.chain = chain.certificates;
    outcome.chain_length = chain.length;
  };

  TlsOutcome outcome;
  Probe verified(settings);
  const CURLcode code = handshake(verified);
  if (code == CURLE_OK) {
    describe(outcome, verified.handshake());
    outcome.trust = settings.ca_file.empty() ? "certificados do sistema" : settings.ca_file;
    return outcome;
  }
  const Cause cause = verified.cause_of(code);
  // A timeout or a reset already explains itself. Only the general TLS failure, which also covers
  // a refused certificate, is worth further handshakes.
  if (cause != Cause::TlsHandshakeFailed) return tls_failure(cause, verified.words(code));
  const std::string words = verified.words(code);

  // A chain refused: the same handshake without checks shows the chain, and
  // OpenSSL says what is wrong with it.
  Probe open(settings);
  open.trust(false);
  if (handshake(open) == CURLE_OK && open.handshake().done) {
    describe(outcome, open.handshake());
    const TlsVerdict verdict = judge_chain(open.handshake().chain.get(), host, settings.ca_file);
    outcome.trust = verdict.trust;
    // If the chain shows no fault, the general cause stays, with the words of the first, checked
    // handshake.
    outcome.cause = verdict.cause != Cause::None ? verdict.cause : Cause::TlsHandshakeFailed;
    outcome.detail = verdict.cause != Cause::None ? verdict.detail : words;
    return outcome;
  }

  // No handshake at all: a server that speaks only protocols older than TLS
  // 1.2 answers one that allows them.
  Probe old(settings);
  old.trust(false);
  old.set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
  // OpenSSL's security level can rule out old protocols even when the version floor allows them,
  // so both are lowered for this attempt.
  old.set(CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
  if (handshake(old) == CURLE_OK && old.handshake().done) {
    describe(outcome, old.handshake());
    // A newer version here does not explain the failure, so what describe() filled in is dropped
    // and the general failure is returned.
    if (outcome.version == "TLSv1" || outcome.version == "TLSv1.1" || outcome.version == "SSLv3") {
      outcome.cause = Cause::TlsOldProtocol;
      outcome.detail = "o servidor só aceita " + outcome.version + "; o mínimo é TLS 1.2";
      return outcome;
    }
  }
  return tls_failure(Cause::TlsHandshakeFailed, words);
}

namespace {

struct Reading {
  std::string status_line;
  std::string date;
  std::string body;
  bool cut = false;
  std::chrono::system_clock::time_point received_at;
};

extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& reading = *static_cast<Reading*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    reading.status_line.assign(line.substr(0, 1024));
    // One transfer can bring several header blocks, such as an interim response before the final
    // one. Each status line starts over, so the date and arrival time belong to the last.
    reading.date.clear();
    reading.received_at = std::chrono::system_clock::now();
  } else if (starts_with_ignoring_case(line, "date:")) {
    std::string_view value = line.substr(5);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    reading.date.assign(value.substr(0, 1024));
  }
  return size * count;
}

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& reading = *static_cast<Reading*>(user);
  // The body never grows past kBodyLimit, so this cannot wrap. With 10 bytes of room and a chunk
  // of 16, 10 are kept and the 0 returned makes libcurl stop with CURLE_WRITE_ERROR.
  const std::size_t room = kBodyLimit - reading.body.size();
  if (size * count > room) {
    reading.body.append(data, room);
    reading.cut = true;
    return 0;
  }
  reading.body.append(data, size * count);
  return size * count;
}

std::string reason_of(const std::string& status_line) {
  std::string line = status_line;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 bound the code and the reason starts at 13;
  // "HTTP/1.1 200" has no second space and gives an empty reason.
  const std::size_t code = line.find(' ');
  if (code == std::string::npos) return {};
  const std::size_t reason = line.find(' ', code + 1);
  return reason == std::string::npos ? std::string() : line.substr(reason + 1);
}

}  // namespace

HttpOutcome http_get(const std::string& url, const ProbeSettings& settings) {
  HttpOutcome outcome;
  // One deadline covers the whole chain of redirects; each hop gets only the time left.
  const auto deadline = std::chrono::steady_clock::now() + settings.limit;
  std::string at = url;
  for (int hop = 0;; ++hop) {
    ProbeSettings left = settings;
    left.limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Zero must not reach libcurl, which takes it as no time limit at all.
    if (left.limit.count() <= 0) {
      HttpOutcome late;
      late.cause = Cause::NoReply;
      late.detail = "sem resposta no tempo dado";
      return late;
    }
    Probe probe(left);
    probe.reached_before();
    Reading reading;
    probe.set(CURLOPT_URL, at.c_str());
    probe.set(CURLOPT_HTTPGET, 1L);
    probe.set(CURLOPT_HEADERFUNCTION, &on_header);
    probe.set(CURLOPT_HEADERDATA, static_cast<void*>(&reading));
    probe.set(CURLOPT_WRITEFUNCTION, &on_body);
    probe.set(CURLOPT_WRITEDATA, static_cast<void*>(&reading));
    const CURLcode code = probe.perform();
    // A write error caused by on_body's own cut still counts as an answer, with a shortened body.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && reading.cut)) {
      HttpOutcome failed;
      failed.cause = probe.cause_of(code);
      failed.detail = probe.words(code);
      failed.redirects = outcome.redirects;
      return failed;
    }
    curl_easy_getinfo(probe.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
    char* type = nullptr;
    curl_easy_getinfo(probe.get(), CURLINFO_CONTENT_TYPE, &type);
    outcome.content_type = type != nullptr ? std::string(type).substr(0, 1024) : "";
    outcome.reason = reason_of(reading.status_line);
    outcome.body = std::move(reading.body);
    outcome.body_cut = reading.cut;
    outcome.date = reading.date;
    outcome.received_at = reading.received_at;
    outcome.final_url = at;
    char* location = nullptr;
    curl_easy_getinfo(probe.get(), CURLINFO_REDIRECT_URL, &location);
    const bool redirect = outcome.status >= 300 && outcome.status < 400 && location != nullptr;
    if (!redirect) return outcome;
    // The text belongs to the handle, which ends with this iteration, so it is copied.
    const std::string next = location;
    outcome.redirects.push_back(std::to_string(outcome.status) + " → " +
                                bounded_text(without_credentials(next), 200));
    // Compared with the first URL, not the previous hop; a change from https to http also counts
    // as another origin.
    const bool same_origin = scheme_of(next) == scheme_of(url) && host_of(next) == host_of(url);
    // Hops count from 0, so four redirects are followed and a fifth ends the chain with its own
    // status and body in the outcome.
    if (!same_origin || hop + 1 >= kMaxRedirects) {
      outcome.cause = Cause::HttpStatus;
      outcome.detail = same_origin ? "redirecionamentos demais"
                                   : "redirecionado para outro servidor: " +
                                         bounded_text(without_credentials(next), 200);
      return outcome;
    }
    at = next;
  }
}

}  // namespace quenlar::diagnosis
