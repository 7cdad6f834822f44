// The program's command line: optional settings of the service address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/client_settings.h"

namespace quenlar {

inline constexpr std::string_view kStartUsage =
    "usage: Quenlar [--endpoint URL | --wsdl URL] [--cacert FILE]\n"
    "  --endpoint URL   service address; default: the build's homologation address\n"
    "  --wsdl URL       take the service address from the service description at URL\n"
    "  --cacert FILE    trust the CA certificates in FILE\n";

struct StartOptions {
  // The client's settings the options give: endpoint, service description, CA file.
  ClientSettings client;
  // Why the arguments were refused; empty when they were taken.
  std::string error;
};

// Reads the arguments after the program name: "--endpoint URL", "--wsdl URL"
// and "--cacert FILE", each at most once, in any order, with a value that is
// not empty, given as the next argument or after "=". Anything else is refused
// with a one-line reason in error.
StartOptions parse_start_options(const std::vector<std::string>& arguments);

}  // namespace quenlar
