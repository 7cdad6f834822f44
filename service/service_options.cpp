/*
 * Declares --endpoint, --wsdl and --cacert, each with a check of its value. Those checks see one
 * option at a time, so the clash between two of them is left to a second step after parsing.
 */
#include "service/service_options.h"

#include "service/http_exchange.h"
#include "service/soap_client.h"

namespace quenlar {

namespace {

// An address of the service, never empty; one with a user name or password
// in it is refused without repeating them.
ValueCheck address_check(const std::string& name) {
  // The closure keeps its own copy of name, because it runs after address_check has returned; an
  // empty result means the value passed.
  return [name](const std::string& value) {
    if (value.empty()) return name + " needs a value";
    if (has_credentials(value)) return name + " takes an address without a user name or password";
    return std::string();
  };
}

}  // namespace

void add_service_options(CommandLine& line, ServiceOptions& options) {
  line.text("--endpoint", "URL",
            "service address; default: the homologation address\n" +
                endpoint_address(true, 1, false),
            options.endpoint, address_check("--endpoint"));
  line.text("--wsdl", "URL", "take the service address from the service description at URL",
            options.wsdl, address_check("--wsdl"));
  line.text("--cacert", "FILE", "trust the CA certificates in FILE (like curl's option)",
            options.ca_file, [](const std::string& value) {
              return value.empty() ? std::string("--cacert needs a value") : std::string();
            });
}

std::optional<std::string> service_options_problem(const ServiceOptions& options) {
  // Empty stands for not given; address_check keeps an explicit empty value from passing as that.
  if (!options.endpoint.empty() && !options.wsdl.empty()) {
    return "--endpoint and --wsdl do not go together";
  }
  return std::nullopt;
}

}  // namespace quenlar
