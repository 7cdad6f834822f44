/*
 * Splits a Windows proxy or bypass list at semicolons and white space and rewrites its entries for
 * libcurl. Both public functions go through entries, whose views point into the caller's list, and
 * return strings of their own.
 */
#include "service/proxy_list.h"

#include <vector>

namespace quenlar {

namespace {

std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The step past the last character closes the final entry. Separators in a row yield no empty
  // entries.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const bool end = i == list.size() || list[i] == ';' || list[i] == ' ' || list[i] == '\t' ||
                     list[i] == '\r' || list[i] == '\n';
    if (!end) continue;
    if (i > start) out.push_back(list.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "host:port" as an address libcurl takes, the scheme of the proxy itself in front.
std::string proxy_address(std::string_view proxy_scheme, std::string_view host_port) {
  if (host_port.find("://") != std::string_view::npos) return std::string(host_port);
  return std::string(proxy_scheme) + "://" + std::string(host_port);
}

}  // namespace

std::string proxy_for_scheme(std::string_view list, std::string_view scheme) {
  std::string any;
  std::string socks;
  for (const std::string_view entry : entries(list)) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (any.empty()) any = proxy_address("http", entry);
      continue;
    }
    const std::string_view name = entry.substr(0, equals);
    const std::string_view host_port = entry.substr(equals + 1);
    if (host_port.empty()) continue;
    // The name tells which addresses the proxy serves. The proxy itself is spoken to over http,
    // for https addresses too, unless the entry carries its own "://".
    if (equal_ignoring_case(name, scheme)) return proxy_address("http", host_port);
    if (equal_ignoring_case(name, "socks") && socks.empty()) {
      socks = proxy_address("socks4", host_port);
    }
  }
  return any.empty() ? socks : any;
}

std::string no_proxy_list(std::string_view bypass) {
  std::string out;
  for (std::string_view entry : entries(bypass)) {
    if (entry == "*") {
      // libcurl takes "*" for all hosts when it stands alone, so the entries collected so far are
      // dropped.
      out = "*";
      break;
    }
    // "*.example.com" becomes ".example.com".
    if (entry.substr(0, 2) == "*.") entry.remove_prefix(1);
    if (entry.find('*') != std::string_view::npos || entry.find('<') != std::string_view::npos) {
      continue;
    }
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

}  // namespace quenlar
