// The options that point a program at the service, declared once for every
// program that calls it (the window and quenlar-check): "--endpoint URL" and
// "--wsdl URL", each a whole address, never empty and never with a user name
// or password in it, not both at once; "--cacert FILE".
#pragma once

#include <optional>
#include <string>

#include "common/command_line.h"

namespace quenlar {

struct ServiceOptions {
  std::string endpoint;  // never empty when given
  std::string wsdl;      // never empty when given
  std::string ca_file;
};

// Declares the three options on line, filling options.
void add_service_options(CommandLine& line, ServiceOptions& options);

// What is wrong with the options taken together, once the command line is
// parsed: "--endpoint and --wsdl do not go together"; none when nothing is.
std::optional<std::string> service_options_problem(const ServiceOptions& options);

}  // namespace quenlar
