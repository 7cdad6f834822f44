// Which proxy applies to an address and where that setting comes from, as the
// exchange takes it: one file per platform.
#pragma once

#include <string>

namespace quenlar::diagnosis {

struct ProxyFinding {
  // The proxy as libcurl takes it ("http://proxy:3128"); empty for a direct connection.
  std::string proxy;
  // Where the setting comes from, in words: "variável https_proxy",
  // "configuração do usuário do Windows: script http://wpad/proxy.pac".
  std::string origin;
  // The automatic configuration script that could not be fetched; empty when none failed.
  std::string unreachable_script;
};

ProxyFinding find_proxy(const std::string& url);

}  // namespace quenlar::diagnosis
