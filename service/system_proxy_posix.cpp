// Here libcurl reads the proxy variables (http_proxy, https_proxy, no_proxy)
// itself: there is no system configuration beyond them.
#include "service/system_proxy.h"

namespace quenlar {

std::optional<ProxyChoice> system_proxy_for(const std::string&) { return std::nullopt; }

}  // namespace quenlar
