// The proxy rows of the table of faults on Windows, where the proxy comes from
// the user's Internet settings (here the Wine prefix's registry): a fixed
// proxy that wants a login, and a configuration script that cannot be
// fetched. Each case runs in a process of its own: the settings are read once
// per process.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_text.h"
#include "tests/http/test_servers.h"
#include "tests/win32/user_proxy_settings.h"

namespace quenlar::diagnosis {
namespace {

constexpr const char* kService =
    "https://servico.quenlar.invalid/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";

const LayerResult& layer(const std::vector<LayerResult>& results, LayerId id) {
  return results[static_cast<std::size_t>(id)];
}

DiagnosisSettings quick() {
  DiagnosisSettings settings;
  settings.endpoint = kService;
  settings.max_time = std::chrono::seconds(5);
  return settings;
}

TEST(WindowsProxyRows, AFixedProxyThatWantsALogin) {
  test::RawServer proxy([](test::RawConnection& c) {
    if (c.read_request().empty()) return;
    c.send(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
        "realm=\"rede\"\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  test::UserProxySettings settings(test::settings_blob(address, "<local>"));
  ASSERT_TRUE(settings.ok());
  const std::vector<LayerResult> results = run_diagnosis(quick());
  const std::string text = diagnosis_text(kService, results);
  EXPECT_EQ(layer(results, LayerId::Proxy).status, LayerStatus::Ok) << text;
  EXPECT_NE(layer(results, LayerId::Proxy).detail.find("proxy fixo " + address), std::string::npos)
      << text;
  EXPECT_EQ(layer(results, LayerId::Tcp).cause, Cause::ProxyAuthRequired) << text;
}

TEST(WindowsProxyScript, AScriptThatCannotBeFetched) {
  const std::string script =
      "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/proxy.pac";
  test::UserProxySettings settings(test::settings_blob("", "", script));
  ASSERT_TRUE(settings.ok());
  const std::vector<LayerResult> results = run_diagnosis(quick());
  const std::string text = diagnosis_text(kService, results);
  EXPECT_EQ(layer(results, LayerId::Proxy).status, LayerStatus::Failure) << text;
  EXPECT_EQ(layer(results, LayerId::Proxy).cause, Cause::PacUnreachable) << text;
  EXPECT_NE(layer(results, LayerId::Proxy).detail.find(script), std::string::npos) << text;
}

}  // namespace
}  // namespace quenlar::diagnosis
