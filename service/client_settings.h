// The settings of the service client: made once by a program's start-up and
// handed down, through the form's dependencies, to the getter and the exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "service/soap_transport.h"

namespace quenlar {

struct ClientSettings {
  // An address that replaces the build's endpoints (--endpoint); empty: none.
  std::string endpoint;
  // A service description to take the endpoint from (--wsdl); empty: none.
  std::string wsdl;
  // A file of CA certificates to trust instead of the system store (--cacert).
  std::string ca_file;
  // Called with every request and reply of every exchange (--trace); none by default.
  std::function<void(const WireMessage&)> trace;

  // Timeouts and limits of one exchange.
  // Each step: resolving and connecting, sending, each wait on the reply.
  std::chrono::milliseconds step_timeout{60000};
  // Redirects followed in a row within one call.
  int max_redirects = 5;
  // The whole call, its redirects included: a server that sends its reply a
  // byte at a time cannot hold a run beyond it.
  std::chrono::milliseconds call_deadline{300000};
  // The longest reply body a call takes; a longer one fails the call as soon
  // as it crosses the limit.
  std::size_t max_reply_bytes = std::size_t{64} << 20;
};

}  // namespace quenlar
