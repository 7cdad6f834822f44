// The program's command line: two optional settings of the service address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/wsfarmaciapopular.h"

namespace quenlar {

inline constexpr std::string_view kStartUsage =
    "usage: Quenlar [--endpoint URL] [--cacert FILE]\n"
    "  --endpoint URL   service address; default: the build's homologation address\n"
    "  --cacert FILE    trust the CA certificates in FILE\n";

struct StartOptions {
  EndpointOverride endpoint;
  // Why the arguments were refused; empty when they were taken.
  std::string error;
};

// Reads the arguments after the program name: "--endpoint URL" and
// "--cacert FILE", each at most once, in either order, with a value that is
// neither empty nor starts with "--". Anything else is refused with a one-line reason in error.
StartOptions parse_start_options(const std::vector<std::string>& arguments);

}  // namespace quenlar
