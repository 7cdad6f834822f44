// The user's system proxy (the Internet settings in the registry of the Wine
// prefix) reaches libcurl. A process of its own: the settings are read once
// per process, at the first exchange.
#include "service/system_proxy.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/http_exchange.h"
#include "tests/http/test_servers.h"
#include "tests/win32/user_proxy_settings.h"

namespace quenlar {
namespace {

constexpr const char* kEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body/>"
    "</soapenv:Envelope>";

using test::settings_blob;
using test::UserProxySettings;

TEST(SystemProxy, FixedProxyOfTheUsersSettingsCarriesTheExchange) {
  test::RawServer proxy([](test::RawConnection& c) {
    if (c.read_request().empty()) return;
    const std::string body = kEnvelope;
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  });
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  // Loopback bypasses the proxy, so that tests running beside this one are not
  // sent to it.
  UserProxySettings settings(settings_blob(address, "127.0.0.1;localhost;*.local"));
  ASSERT_TRUE(settings.ok());

  const std::optional<ProxyChoice> choice = system_proxy_for("http://quenlar-proxy-test.invalid/");
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->proxy, "http://" + address);
  EXPECT_EQ(choice->no_proxy, "127.0.0.1,localhost,.local");

  HttpExchange exchange;
  exchange.set_timeout(std::chrono::milliseconds(20000));
  const ExchangeReply reply =
      exchange.exchange("http://quenlar-proxy-test.invalid/svc", "", "<x/>");
  EXPECT_EQ(reply.body, kEnvelope);
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST http://quenlar-proxy-test.invalid/svc HTTP/1.1\r\n", 0), 0u)
      << requests[0];
}

// The automatic configuration: the script at the address of the user's
// settings is fetched and asked for each address. CTest runs this case in a
// process of its own, since the settings are read once per process.
TEST(SystemProxyScript, ScriptOfTheUsersSettingsNamesTheProxy) {
  test::RawServer proxy([](test::RawConnection& c) {
    if (c.read_request().empty()) return;
    const std::string body = kEnvelope;
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  });
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"quenlar-proxy-test.invalid\") return \"PROXY " +
      address + "\";\n  return \"DIRECT\";\n}\n";
  test::RawServer script_server([&script](test::RawConnection& c) {
    if (c.read_request().empty()) return;
    c.send(
        "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
        "Content-Length: " +
        std::to_string(script.size()) + "\r\nConnection: close\r\n\r\n" + script);
  });
  UserProxySettings settings(settings_blob(
      "", "", "http://127.0.0.1:" + std::to_string(script_server.port()) + "/proxy.pac"));
  ASSERT_TRUE(settings.ok());

  const std::optional<ProxyChoice> choice = system_proxy_for("http://quenlar-proxy-test.invalid/");
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->proxy, "http://" + address);
  const std::optional<ProxyChoice> direct = system_proxy_for("http://127.0.0.1:1/");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->proxy, "");

  HttpExchange exchange;
  exchange.set_timeout(std::chrono::milliseconds(20000));
  const ExchangeReply reply =
      exchange.exchange("http://quenlar-proxy-test.invalid/svc", "", "<x/>");
  EXPECT_EQ(reply.body, kEnvelope);
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST http://quenlar-proxy-test.invalid/svc HTTP/1.1\r\n", 0), 0u)
      << requests[0];
}

}  // namespace
}  // namespace quenlar
