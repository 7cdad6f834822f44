// Host and port texts: a --listen value and a request's Host field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenlar::sim {

struct HostPort {
  std::string host;         // a name, an IPv4 literal or an IPv6 literal without brackets
  std::optional<int> port;  // 0 to 65535, when given
};

// "name", "192.0.2.1" or "[2001:db8::1]", each with an optional ":port"; with
// bare_ipv6, also an IPv6 literal without brackets and so without a port.
// None when the text is none of these.
std::optional<HostPort> parse_host_port(std::string_view text, bool bare_ipv6 = false);

// The host as it goes into a URL: IPv6 literals in brackets.
std::string url_host(std::string_view host);

}  // namespace quenlar::sim
