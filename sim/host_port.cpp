/*
 * Splits a text into a host and an optional port, and writes a host back in the form a URL needs.
 * parse_host_port picks one of three shapes by a leading bracket and the number of colons, checks
 * the host with is_ipv6_literal or is_host_name, and leaves what follows the colon to port_of. One
 * part that fails its check makes the whole parse return nothing.
 */
#include "sim/host_port.h"

#include <boost/asio/ip/address_v6.hpp>
#include <charconv>

namespace quenlar::sim {

namespace {

bool is_ipv6_literal(std::string_view text) {
  // make_address_v6 would accept a zone, as in fe80::1%eth0, so a percent sign is refused
  // beforehand.
  if (text.empty() || text.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

// A DNS name or an IPv4 literal: dot-separated labels of letters, digits,
// hyphens and underscores, with one final dot allowed.
bool is_host_name(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : text) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > 63) return false;
  }
  return label > 0;
}

std::optional<int> port_of(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<HostPort> parse_host_port(std::string_view text, bool bare_ipv6) {
  HostPort result;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:80" close is 4, so inside is "::1" and rest becomes ":80".
    const std::string_view inside = text.substr(1, close - 1);
    if (!is_ipv6_literal(inside)) return std::nullopt;
    result.host = inside;
    rest = text.substr(close + 1);
  } else if (bare_ipv6 && text.find(':') != text.rfind(':')) {
    // With two colons or more the whole text must be an address: 2001:db8::1:80 has no port.
    if (!is_ipv6_literal(text)) return std::nullopt;
    result.host = text;
    return result;
  } else {
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    if (!is_host_name(name)) return std::nullopt;
    result.host = name;
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (rest.empty()) return result;
  if (rest.front() != ':') return std::nullopt;
  // A colon must be followed by a port, so "host:" is refused.
  result.port = port_of(rest.substr(1));
  if (!result.port) return std::nullopt;
  return result;
}

std::string url_host(std::string_view host) {
  // Names and IPv4 literals hold no colon, so one marks an IPv6 literal.
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]";
  return std::string(host);
}

}  // namespace quenlar::sim
