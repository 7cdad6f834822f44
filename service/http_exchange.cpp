#include "service/http_exchange.h"

#include "service/soap_errors.h"

namespace quenlar {

struct HttpExchange::Impl {};

HttpExchange::HttpExchange() : impl_(std::make_unique<Impl>()) {}
HttpExchange::~HttpExchange() = default;

ExchangeReply HttpExchange::exchange(const std::string&, const std::string&, const std::string&) {
  throw ESOAPHTTPException("HTTP exchange not built yet");
}

void set_default_trace(std::function<void(const WireMessage&)>) {}

std::string user_agent() { return "Quenlar"; }

}  // namespace quenlar
