// A whole call over the wire: the getter's remote object writes the request,
// the exchange carries it to a local TLS server and the reader reads the reply.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "service/http_exchange.h"
#include "service/soap_client.h"
#include "service/soap_errors.h"
#include "service/wsfarmaciapopular.h"
#include "tests/http/test_pki.h"
#include "tests/http/test_servers.h"

namespace quenlar {
namespace {

using test::ServerIdentity;
using test::ServerThread;
using test::TestPki;

const char* const kAutorizacao =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
    "<ns1:executarSolicitacaoResponse "
    "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:ns1=\"http://service.farmaciapopular.saude.gov.br\">"
    "<executarSolicitacaoReturn xsi:type=\"ns1:AutorizacaoDTO\">"
    "<inAutorizacaoSolicitacao xsi:type=\"xsd:string\">00</inAutorizacaoSolicitacao>"
    "<nuAutorizacao xsi:type=\"xsd:string\">2024000123</nuAutorizacao>"
    "</executarSolicitacaoReturn></ns1:executarSolicitacaoResponse>"
    "</soapenv:Body></soapenv:Envelope>";

const char* const kFault =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body><soapenv:Fault><faultcode>soapenv:Server</faultcode>"
    "<faultstring>Falha interna do autorizador</faultstring></soapenv:Fault>"
    "</soapenv:Body></soapenv:Envelope>";

struct SeenRequest {
  std::string soap_action;
  std::string content_type;
  std::string body;
};

class HttpCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
  // The settings of a run pointed at the test server.
  ClientSettings settings_for(const std::string& url) {
    ClientSettings settings;
    settings.endpoint = url;
    settings.ca_file = pki_.ca_file();
    return settings;
  }

  TestPki pki_;
  ServerIdentity id_ = pki_.issue("IP:127.0.0.1");
};

TEST_F(HttpCallTest, PhaseOneCallReachesTheServerAndReadsItsReply) {
  std::mutex mutex;
  SeenRequest seen;
  httplib::SSLServer server(id_.cert.get(), id_.key.get());
  ASSERT_TRUE(server.is_valid());
  server.Post(
      "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS",
      [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen = {req.get_header_value("SOAPAction"), req.get_header_value("Content-Type"), req.body};
        res.set_content(kAutorizacao, "text/xml; charset=utf-8");
      });
  ServerThread running(server);
  const std::string url = "https://127.0.0.1:" + std::to_string(running.port()) +
                          "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";

  SolicitacaoDTO solicitacao;
  solicitacao.nuCnpj = "12345678000199";
  UsuarioFarmaciaDTO usuario;
  usuario.usuarioFarmacia = "farmacia";
  usuario.senhaFarmacia = "senha-da-farmacia";
  std::shared_ptr<ServicoSolicitacaoWS> service =
      GetServicoSolicitacaoWS(true, 1, false, "", nullptr, settings_for(url));
  std::shared_ptr<AutorizacaoDTO> reply;
  try {
    reply = service->executarSolicitacao(&solicitacao, &usuario);
  } catch (const std::exception& error) {
    FAIL() << "the call failed: " << error.what();
  }

  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->inAutorizacaoSolicitacao, "00");
  EXPECT_EQ(reply->nuAutorizacao, "2024000123");
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.soap_action, "\"\"");
  EXPECT_EQ(seen.content_type, "text/xml; charset=utf-8");
  EXPECT_NE(seen.body.find("executarSolicitacao"), std::string::npos) << seen.body;
  EXPECT_NE(seen.body.find("12345678000199"), std::string::npos) << seen.body;
}

TEST_F(HttpCallTest, FaultWithStatus500FailsWithTheStatusAndNotTheFaultText) {
  httplib::SSLServer server(id_.cert.get(), id_.key.get());
  ASSERT_TRUE(server.is_valid());
  server.Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(kFault, "text/xml; charset=utf-8");
  });
  ServerThread running(server);
  const std::string url = "https://127.0.0.1:" + std::to_string(running.port()) + "/svc";

  ConfirmacaoDTO confirmacao;
  UsuarioFarmaciaDTO usuario;
  std::shared_ptr<ServicoSolicitacaoWS> service =
      GetServicoSolicitacaoWS(true, 1, false, "", nullptr, settings_for(url));
  try {
    service->confirmarAutorizacao(&confirmacao, &usuario);
    ADD_FAILURE() << "a 500 reply passed";
  } catch (const ESOAPHTTPException& error) {
    EXPECT_EQ(std::string(error.what()), "Internal Server Error (500) - '" + url + "'");
  } catch (const std::exception& error) {
    ADD_FAILURE() << "another error than the status error: " << error.what();
  }
}

}  // namespace
}  // namespace quenlar
