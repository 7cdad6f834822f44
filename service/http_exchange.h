// The HTTP exchange of one remote object over libcurl.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "service/client_settings.h"
#include "service/soap_transport.h"

namespace quenlar {

class HttpExchange : public SoapTransport {
 public:
  explicit HttpExchange(ClientSettings settings = {});
  ~HttpExchange() override;
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Per-step timeout (resolving and connecting, sending, each wait on the reply).
  void set_timeout(std::chrono::milliseconds timeout) { settings_.step_timeout = timeout; }
  std::chrono::milliseconds timeout() const { return settings_.step_timeout; }
  // A file of CA certificates to trust instead of the system store.
  void set_ca_file(const std::string& path) { settings_.ca_file = path; }
  const std::string& ca_file() const { return settings_.ca_file; }
  // Called with every request and reply of the exchange.
  void set_trace(std::function<void(const WireMessage&)> trace) {
    settings_.trace = std::move(trace);
  }
  const ClientSettings& settings() const { return settings_; }

  // Posts the request to url and judges the final reply; raises
  // ESOAPHTTPException with the exchange's messages. Redirects are followed
  // only to url's scheme, host and port; an address with a user name or
  // password is refused; the whole call, redirects included, ends by the
  // settings' call_deadline, and a reply body longer than max_reply_bytes
  // fails it.
  ExchangeReply exchange(const std::string& url, const std::string& soap_action,
                         const std::string& request) override;
  // Fetches url with a GET and judges the final reply like exchange.
  ExchangeReply fetch(const std::string& url) override;

 private:
  struct Impl;
  struct Hop;
  // One whole call: the first request, the redirects it leads to, the final reply.
  ExchangeReply call(const std::string& url, const std::string* soap_action,
                     const std::string& request);
  // Sends one request of the call to hop's address and reads its reply.
  void send_one(Hop& hop, const std::string* soap_action, const std::string& request);
  // The next hop when the reply just read is a redirect to follow, else false.
  bool follow_redirect(Hop& hop);
  // Judges the final reply of the call; raises for a reply the reader cannot take.
  ExchangeReply judge_final_reply(Hop& hop);

  std::unique_ptr<Impl> impl_;
  ClientSettings settings_;
};

// The User-Agent the exchange sends.
std::string user_agent();

// True when url carries a user name or a password, which the exchange refuses.
bool has_credentials(const std::string& url);

// The scheme ("http", "https") and the host name of an http or https url, in
// lower case; empty for any other text.
std::string scheme_of(const std::string& url);
std::string host_of(const std::string& url);

// True when url is plain http to a host other than the loopback, so that what
// a call sends, passwords included, would travel in clear.
bool sent_in_clear(const std::string& url);

}  // namespace quenlar
