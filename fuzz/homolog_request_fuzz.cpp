// The substitute's reading of a request from a hostile client: the HTTP
// request with the server's bounds, then its body through the service, and
// the same bytes once more as a body on their own.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "build_settings.h"
#include "sim/homolog_service.h"
#include "sim/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlar::sim;
  static HomologService service{Credentials{}, quenlar::settings::kServiceNamespace};
  static const HttpLimits limits;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto read = read_http_request(bytes, limits);
  if (const auto* request = std::get_if<HttpRequest>(&read)) {
    (void)service.answer(request->field("Content-Type").value_or(""), request->field("SOAPAction"),
                         request->body);
  }
  (void)service.answer("text/xml; charset=utf-8", "\"\"", bytes);
  return 0;
}
