// The HTTP exchange of one remote object over libcurl.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "service/wsfarmaciapopular.h"

namespace quenlar {

// One request or reply as it crossed the wire, for a trace: the start line,
// the header fields and the body.
struct WireMessage {
  bool outgoing = true;
  std::string head;
  std::string body;
};

class HttpExchange : public SoapTransport {
 public:
  HttpExchange();
  ~HttpExchange() override;
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Per-step timeout (resolving and connecting, sending, each wait on the reply).
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  // A file of CA certificates to trust instead of the system store.
  void set_ca_file(const std::string& path) { ca_file_ = path; }
  const std::string& ca_file() const { return ca_file_; }
  // Called with every request and reply of the exchange.
  void set_trace(std::function<void(const WireMessage&)> trace) { trace_ = std::move(trace); }

  // Posts the request to url and judges the final reply; raises
  // ESOAPHTTPException with the exchange's messages.
  ExchangeReply exchange(const std::string& url, const std::string& soap_action,
                         const std::string& request) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::chrono::milliseconds timeout_{60000};
  std::string ca_file_;
  std::function<void(const WireMessage&)> trace_;
};

// A trace that every exchange made from now on starts with (the headless
// check's --trace); none by default.
void set_default_trace(std::function<void(const WireMessage&)> trace);

// The User-Agent the exchange sends.
std::string user_agent();

}  // namespace quenlar
