/*
 * Turns the command line into the client's settings or a reason for refusal. Parsing and the usage
 * text declare their options through one helper, so the two cannot drift apart. Values gather in a
 * ServiceOptions and reach the client settings only after both the parse and the combination check
 * pass; the warning then reads those settings.
 */
#include "app/start_options.h"

#include "common/command_line.h"
#include "service/http_exchange.h"
#include "service/service_options.h"

namespace quenlar {

namespace {

void declare(CommandLine& line, ServiceOptions& options) { add_service_options(line, options); }

}  // namespace

StartOptions parse_start_options(const std::vector<std::string>& arguments) {
  ServiceOptions service;
  CommandLine line("Quenlar");
  declare(line, service);
  StartOptions options;
  if (auto problem = line.parse(arguments)) {
    options.error = *problem;
  } else if (auto combination = service_options_problem(service)) {
    options.error = *combination;
  } else {
    options.client.endpoint = service.endpoint;
    options.client.wsdl = service.wsdl;
    options.client.ca_file = service.ca_file;
  }
  return options;
}

std::string start_usage_text() {
  ServiceOptions service;
  CommandLine line("Quenlar");
  declare(line, service);
  return line.usage();
}

std::string start_warning(const StartOptions& options) {
  // The first address in clear ends the search, so one message names one address.
  for (const std::string* address : {&options.client.endpoint, &options.client.wsdl}) {
    if (sent_in_clear(*address)) {
      return "O endereço " + *address +
             " usa HTTP sem criptografia: as senhas da farmácia e do vendedor seguiriam "
             "legíveis pela rede.";
    }
  }
  return {};
}

}  // namespace quenlar
