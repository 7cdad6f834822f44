/*
 * Checks how GetServicoSolicitacaoWS turns its switches, an optional address, an optional client
 * and optional settings into a configured SOAP client. The returned interface is cast back to
 * THTTPRIO, so that a test can read either its url or its WSDL location, service and port. An
 * explicit address goes before the settings' endpoint, and that goes before the built-in table. No
 * service operation is called here, so the tests look at configuration and ownership alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "build_settings.h"
#include "service/soap_client.h"

namespace quenlar {
namespace {

// A transport that never sends: the getter's tests only look at the client.
class NoTransport : public SoapTransport {
 public:
  ExchangeReply exchange(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  ExchangeReply fetch(const std::string&) override { return {}; }
};

// The cast shares ownership with the interface pointer, so the client stays alive even when the
// getter's result was a temporary.
std::shared_ptr<THTTPRIO> client_of(const std::shared_ptr<ServicoSolicitacaoWS>& service) {
  auto rio = std::dynamic_pointer_cast<THTTPRIO>(service);
  EXPECT_NE(rio, nullptr);
  return rio;
}

// In plain mode the three WSDL fields must stay empty; a value left in one of them would mean that
// both modes were set up at once.
void expect_plain_url(const THTTPRIO& rio, const std::string& address) {
  EXPECT_EQ(rio.url(), address);
  EXPECT_EQ(rio.wsdl_location(), "");
  EXPECT_EQ(rio.service(), "");
  EXPECT_EQ(rio.port(), "");
}

// In WSDL mode the address goes to the WSDL location and the url stays empty, because the real
// SOAP address is not known until the description has been read.
void expect_wsdl(const THTTPRIO& rio, const std::string& address) {
  EXPECT_EQ(rio.url(), "");
  EXPECT_EQ(rio.wsdl_location(), address);
  EXPECT_EQ(rio.service(), "ServicoSolicitacaoWSService");
  EXPECT_EQ(rio.port(), "ServicoSolicitacaoWS");
}

// The selector is a byte, not a bool, so the table can pass 2 and 255 as well as 0 and 1.
struct EndpointCase {
  bool homologacao;
  std::uint8_t endereco_novo;
  bool usar_wsdl;
  std::string address;
};

TEST(GetServicoSolicitacaoWS, ChoosesTheAddressFromTheTable) {
  // Hosts come from the build settings while paths and ports are literals, so another configured
  // host keeps these cases valid but a changed path fails them.
  const std::string homologacao = std::string("https://") + settings::kHomologacaoHost;
  const std::string producao = std::string("https://") + settings::kProducaoHost;
  const std::string homologacao_ip = std::string("https://") + settings::kHomologacaoLegacyIp;
  const std::string producao_ip = std::string("https://") + settings::kProducaoLegacyIp;
  const std::string path = "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";
  const EndpointCase cases[] = {
      {true, 1, false, homologacao + path},
      {true, 1, true, homologacao + path + "?wsdl"},
      {false, 1, false, producao + path},
      {false, 1, true, producao + path + "?wsdl"},
      // Any selector other than 1 picks the legacy addresses on port 9443.
      {true, 0, false, homologacao_ip + ":9443/farmaciahomologa/services/ServicoSolicitacaoWS"},
      {true, 2, true, homologacao_ip + ":9443/farmaciahomologa/services/ServicoSolicitacaoWS?wsdl"},
      {false, 0, false, producao_ip + ":9443/farmaciapopular/services/ServicoSolicitacaoWS"},
      {false, 255, true, producao_ip + ":9443/farmaciapopular/services/ServicoSolicitacaoWS?wsdl"},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.address);
    // The table is checked by itself before the getter is, which tells a wrong address from a
    // client that was set up wrongly.
    EXPECT_EQ(endpoint_address(c.homologacao, c.endereco_novo, c.usar_wsdl), c.address);
    const auto rio =
        client_of(GetServicoSolicitacaoWS(c.homologacao, c.endereco_novo, c.usar_wsdl));
    if (c.usar_wsdl) {
      expect_wsdl(*rio, c.address);
    } else {
      expect_plain_url(*rio, c.address);
    }
  }
}

// An empty address and a null client count as not given: the table picks the address and the
// getter makes the client.
TEST(GetServicoSolicitacaoWS, ConsoleCallGoesToTheHomologationHost) {
  const auto rio = client_of(GetServicoSolicitacaoWS(true, 1, false, "", nullptr));
  expect_plain_url(*rio, std::string("https://") + settings::kHomologacaoHost +
                             "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS");
}

// The port, path and query are kept, neither switch alters the address, and WSDL mode appends no
// "?wsdl" to it.
TEST(GetServicoSolicitacaoWS, ExplicitAddressIsUsedVerbatim) {
  const std::string address = "https://127.0.0.1:8443/any/path?x=1";
  for (const bool homologacao : {true, false}) {
    expect_plain_url(*client_of(GetServicoSolicitacaoWS(homologacao, 0, false, address)), address);
    expect_wsdl(*client_of(GetServicoSolicitacaoWS(homologacao, 1, true, address)), address);
  }
}

TEST(GetServicoSolicitacaoWS, GivenClientIsConfiguredAndReused) {
  auto cliente = std::make_shared<THTTPRIO>(std::make_unique<NoTransport>());
  std::shared_ptr<ServicoSolicitacaoWS> service =
      GetServicoSolicitacaoWS(true, 1, false, "", cliente);
  // Both pointers are compared as the interface type, so equality means one object and not a copy.
  EXPECT_EQ(service.get(), cliente.get());
  expect_plain_url(*cliente, endpoint_address(true, 1, false));
  // The interface pointer shares the client's count, so it has to be dropped before a count of 1
  // can be expected.
  service.reset();
  // The caller's client outlives the interface it was handed out as.
  EXPECT_EQ(cliente.use_count(), 1);
  EXPECT_NE(dynamic_cast<NoTransport*>(&cliente->transport()), nullptr);
}

TEST(GetServicoSolicitacaoWS, NewClientEndsWithTheLastReference) {
  std::shared_ptr<ServicoSolicitacaoWS> service = GetServicoSolicitacaoWS(true, 1, false);
  std::weak_ptr<ServicoSolicitacaoWS> watch = service;
  // A count of 1 shows that the getter keeps no reference of its own; one kept elsewhere would
  // also stop the weak pointer from expiring below.
  EXPECT_EQ(service.use_count(), 1);
  service.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(GetServicoSolicitacaoWS, SettingsEndpointReplacesTheTableButNotAnExplicitAddress) {
  ClientSettings settings;
  settings.endpoint = "http://127.0.0.1:18080/ServicoSolicitacaoWS";
  const std::string& local = settings.endpoint;
  expect_plain_url(*client_of(GetServicoSolicitacaoWS(true, 1, false, "", nullptr, settings)),
                   local);
  expect_plain_url(*client_of(GetServicoSolicitacaoWS(false, 0, false, "", nullptr, settings)),
                   local);
  expect_plain_url(*client_of(GetServicoSolicitacaoWS(true, 1, false, "https://example.test/x",
                                                      nullptr, settings)),
                   "https://example.test/x");
  // Without the settings the table's address comes back.
  expect_plain_url(*client_of(GetServicoSolicitacaoWS(true, 1, false)),
                   endpoint_address(true, 1, false));
}

}  // namespace
}  // namespace quenlar
