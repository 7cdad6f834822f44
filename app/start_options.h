// The program's command line: optional settings of the service address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/client_settings.h"

namespace quenlar {

struct StartOptions {
  // The client's settings the options give: endpoint, service description, CA file.
  ClientSettings client;
  // Why the arguments were refused; empty when they were taken.
  std::string error;
};

// Reads the arguments after the program name: "--endpoint URL", "--wsdl URL"
// and "--cacert FILE", by the rules quenlar-check applies to them: each at
// most once, in any order, with a value that is not empty, given as the next
// argument or after "=", an address without a user name or password, not
// --endpoint and --wsdl together. Anything else is refused with a one-line
// reason in error.
StartOptions parse_start_options(const std::vector<std::string>& arguments);

// The usage text, made from the option declarations.
std::string start_usage_text();

// The warning both windows show once, at start-up, when the options point the
// program at a plain-HTTP address that is not the loopback; empty otherwise.
std::string start_warning(const StartOptions& options);

}  // namespace quenlar
