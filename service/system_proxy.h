// The current user's system proxy configuration, where the platform has one.
#pragma once

#include <optional>
#include <string>

namespace quenlar {

// The proxy for one address as libcurl takes it: proxy empty for a direct
// connection, no_proxy the hosts that bypass it (libcurl's list form).
struct ProxyChoice {
  std::string proxy;
  std::string no_proxy;
};

// The user's system proxy for url, read once per process. Nothing where the
// platform leaves the choice to libcurl itself (the proxy variables).
std::optional<ProxyChoice> system_proxy_for(const std::string& url);

}  // namespace quenlar
