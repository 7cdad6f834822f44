// Which proxy the environment gives an address, as libcurl takes it, and the
// variable it comes from.
#include "diagnosis/proxy_origin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace quenlar::diagnosis {
namespace {

constexpr const char* kVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY",  "no_proxy",    "NO_PROXY",    "HTTP_PROXY"};

class ProxyEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) ::unsetenv(name);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ProxyEnvironment, TheVariableLibcurlTakes) {
  struct Row {
    std::vector<std::pair<const char*, const char*>> environment;
    const char* url;
    const char* proxy;
    const char* origin;
  };
  const Row rows[] = {
      {{}, "https://servico.example/x", "", "nenhuma variável de proxy no ambiente"},
      {{{"https_proxy", "proxy:3128"}},
       "https://servico.example/x",
       "http://proxy:3128",
       "variável https_proxy"},
      {{{"HTTPS_PROXY", "http://p:8080"}},
       "https://servico.example/x",
       "http://p:8080",
       "variável HTTPS_PROXY"},
      // The lower case wins, and all_proxy serves when no scheme's variable is set.
      {{{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       "https://s.example/",
       "http://a:1",
       "variável https_proxy"},
      {{{"all_proxy", "http://c:3"}}, "https://s.example/", "http://c:3", "variável all_proxy"},
      // HTTP_PROXY is never taken for http, as libcurl refuses it.
      {{{"HTTP_PROXY", "http://d:4"}},
       "http://s.example/",
       "",
       "nenhuma variável de proxy no ambiente"},
      {{{"http_proxy", "http://e:5"}}, "http://s.example/", "http://e:5", "variável http_proxy"},
      // no_proxy: the host, a domain above it, "*".
      {{{"https_proxy", "http://a:1"}, {"no_proxy", "outro.example, s.example"}},
       "https://s.example/",
       "",
       "variável no_proxy dispensa o proxy para s.example"},
      {{{"https_proxy", "http://a:1"}, {"NO_PROXY", ".gov.br"}},
       "https://farmacia.saude.gov.br/",
       "",
       "variável NO_PROXY dispensa o proxy para farmacia.saude.gov.br"},
      {{{"https_proxy", "http://a:1"}, {"no_proxy", "*"}},
       "https://s.example/",
       "",
       "variável no_proxy dispensa o proxy para s.example"},
      {{{"https_proxy", "http://a:1"}, {"no_proxy", "example"}},
       "https://s.notexample/",
       "http://a:1",
       "variável https_proxy"},
  };
  for (const Row& row : rows) {
    SetUp();
    for (const auto& [name, value] : row.environment) ::setenv(name, value, 1);
    const ProxyFinding found = find_proxy(row.url);
    EXPECT_EQ(found.proxy, row.proxy) << row.url << " " << row.origin;
    EXPECT_EQ(found.origin, row.origin) << row.url;
    EXPECT_EQ(found.unreachable_script, "");
  }
}

}  // namespace
}  // namespace quenlar::diagnosis
