/*
 * Checks two string conversions for proxy settings with tables of cases: a proxy list becomes the
 * one proxy URL for a scheme, and a bypass list becomes a no-proxy list in libcurl's form. Each
 * row holds the inputs and the expected output, which a parameterised test compares with the
 * function's result. The rows do not depend on one another.
 */
#include "service/proxy_list.h"

#include <gtest/gtest.h>

#include <string>

namespace quenlar {
namespace {

struct ProxyCase {
  // Becomes the end of the generated test name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string list;
  std::string scheme;
  std::string proxy;
};

class ProxyForScheme : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyForScheme, PicksTheEntryForTheScheme) {
  EXPECT_EQ(proxy_for_scheme(GetParam().list, GetParam().scheme), GetParam().proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ProxyForScheme,
    ::testing::Values(
        ProxyCase{"Empty", "", "https", ""},
        ProxyCase{"OneForEveryScheme", "proxy:8080", "https", "http://proxy:8080"},
        ProxyCase{"SchemeEntry", "http=a:80;https=b:443", "https", "http://b:443"},
        ProxyCase{"SchemeNamesIgnoreCase", "HTTPS=b:443", "https", "http://b:443"},
        ProxyCase{"OnlyAnotherSchemesEntry", "http=a:80", "https", ""},
        ProxyCase{"SchemeEntryBeforeGeneric", "c:1 https=b:443", "https", "http://b:443"},
        ProxyCase{"BlanksSeparate", "  http=a:80   https=b:443 ", "http", "http://a:80"},
        ProxyCase{"SocksWhenNothingElse", "socks=s:1080", "https", "socks4://s:1080"},
        ProxyCase{"GenericBeforeSocks", "socks=s:1080;g:3128", "https", "http://g:3128"},
        ProxyCase{"AddressWithScheme", "https=http://b:443", "https", "http://b:443"},
        ProxyCase{"EmptyEntryIgnored", "https=;a:1", "https", "http://a:1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BypassCase {
  const char* name;
  std::string bypass;
  std::string no_proxy;
};

class NoProxyList : public ::testing::TestWithParam<BypassCase> {};

TEST_P(NoProxyList, KeepsWhatLibcurlCanExpress) {
  EXPECT_EQ(no_proxy_list(GetParam().bypass), GetParam().no_proxy);
}

// Patterns with no counterpart vanish, so "10.*;host" leaves host, while a lone * replaces the
// whole list.
INSTANTIATE_TEST_SUITE_P(
    Lists, NoProxyList,
    ::testing::Values(BypassCase{"Empty", "", ""},
                      BypassCase{"Hosts", "a.example;10.0.0.1", "a.example,10.0.0.1"},
                      BypassCase{"LeadingWildcardIsADomain", "*.example.com", ".example.com"},
                      BypassCase{"OtherWildcardsDropped", "10.*;host", "host"},
                      BypassCase{"LocalDropped", "<local>;host", "host"},
                      BypassCase{"EverythingBypasses", "host;*", "*"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenlar
