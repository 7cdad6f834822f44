// libcurl takes the proxy from the environment: <scheme>_proxy (for https
// also HTTPS_PROXY), then all_proxy or ALL_PROXY, unless no_proxy or NO_PROXY
// names the host.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "diagnosis/proxy_origin.h"
#include "service/http_exchange.h"

namespace quenlar::diagnosis {

namespace {

struct Variable {
  std::string name;
  std::string value;
};

// The first of names that is set and not empty.
Variable first_set(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') return {name, value};
  }
  return {};
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// True when the no-proxy list names host: "*", the host itself, or a domain above it.
std::string uppered(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool bypassed(std::string_view list, const std::string& host) {
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    std::string entry = ascii_lowered(trimmed(list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (bare == entry) return true;
    if (bare.size() > entry.size() && bare.ends_with(entry) &&
        bare[bare.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyFinding find_proxy(const std::string& url) {
  const std::string scheme = scheme_of(url);
  const std::string host = host_of(url);
  std::vector<std::string> names = {scheme + "_proxy"};
  // HTTP_PROXY is left out for http, as libcurl does: a CGI program gets it from a request.
  if (scheme != "http") names.push_back(uppered(scheme) + "_PROXY");
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  const Variable chosen = first_set(names);
  if (chosen.name.empty()) return {"", "nenhuma variável de proxy no ambiente", ""};
  const Variable skip = first_set({"no_proxy", "NO_PROXY"});
  if (!skip.name.empty() && bypassed(skip.value, host)) {
    return {"", "variável " + skip.name + " dispensa o proxy para " + host, ""};
  }
  std::string proxy = chosen.value;
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return {proxy, "variável " + chosen.name, ""};
}

}  // namespace quenlar::diagnosis
