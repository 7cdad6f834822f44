// A whole run through the real request writer, HTTP exchange and reply reader,
// against a service on 127.0.0.1 that answers in the multi-ref style of a Java
// SOAP stack.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_fixture.h"
#include "service/soap_client.h"
#include "service/soap_errors.h"

namespace quenlar::testing {
namespace {

// Used both to register the handler and to build the URL, so the two cannot drift apart.
constexpr const char* kPath = "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";

// The Return element holds no data, just href="#id0"; the fields sit in a multiRef beside the
// response element, and the reader has to follow the reference to find them. Anything in more_refs
// comes after that as further siblings. All arguments are pasted in unescaped, so they must
// already be valid XML text.
std::string envelope(const std::string& operation, const std::string& reply_type,
                     const std::string& fields, const std::string& more_refs = "") {
  return R"(<?xml version="1.0" encoding="utf-8"?>)"
         R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/")"
         R"( xmlns:xsd="http://www.w3.org/2001/XMLSchema")"
         R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
         "<soapenv:Body>"
         R"(<ns1:)" +
         operation +
         R"(Response)"
         R"( soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/")"
         R"( xmlns:ns1="http://service.farmaciapopular.saude.gov.br">)"
         "<" +
         operation +
         R"(Return href="#id0"/>)"
         "</ns1:" +
         operation +
         "Response>"
         R"(<multiRef id="id0" soapenc:root="0")"
         R"( soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/")"
         R"( xsi:type="ns2:)" +
         reply_type +
         R"(")"
         R"( xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/")"
         R"( xmlns:ns2="http://service.farmaciapopular.saude.gov.br">)" +
         fields + "</multiRef>" + more_refs + "</soapenv:Body></soapenv:Envelope>";
}

// The xsd and xsi prefixes are declared on the Envelope, so the result is well-formed just inside
// envelope(). The value is not escaped.
std::string text_field(const std::string& name, const std::string& value) {
  return "<" + name + R"( xsi:type="xsd:string">)" + value + "</" + name + ">";
}

// The outer element is the array and the inner one of the same name its single entry, which refers
// to id1. It needs granted_medicine() in the same envelope, or the reference leads nowhere; the
// ns2 and soapenc prefixes come from the id0 element around it.
const std::string kMedicineArray =
    R"(<arrMedicamentoDTO xsi:type="soapenc:Array" soapenc:arrayType="ns2:MedicamentoDTO[1]">)"
    R"(<arrMedicamentoDTO href="#id1"/></arrMedicamentoDTO>)";

// The target of the #id1 reference. It stands outside the id0 element and therefore declares
// soapenc and its own ns3 prefix again. Both subsidised prices are exact binary fractions, 3/32
// and 1/32, so the rounding the test expects does not depend on a representation error.
std::string granted_medicine() {
  return R"(<multiRef id="id1" soapenc:root="0")"
         R"( soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/")"
         R"( xsi:type="ns3:MedicamentoDTO")"
         R"( xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/")"
         R"( xmlns:ns3="http://service.farmaciapopular.saude.gov.br">)" +
         text_field("coCodigoBarra", "7899095201484") +
         text_field("inAutorizacaoMedicamento", "S") +
         R"(<qtAutorizada xsi:type="xsd:double">30.0</qtAutorizada>)"
         R"(<vlPrecoSubsidiadoMS xsi:type="xsd:double">0.09375</vlPrecoSubsidiadoMS>)"
         R"(<vlPrecoSubsidiadoPaciente xsi:type="xsd:double">0.03125</vlPrecoSubsidiadoPaciente>)"
         R"(<vlPrecoVenda xsi:type="xsd:double">0.99</vlPrecoVenda>)"
         "</multiRef>";
}

// Header values are kept raw, quotes included. httplib gives an empty string for a header that is
// absent, so an absent SOAPAction differs from one sent as two quote characters.
struct Received {
  std::string soap_action;
  std::string content_type;
  std::string body;
};

// The service: answers each operation, recognised by its element in the
// request, with a canned reply.
class LocalService {
 public:
  // The order matters: the handler is registered before serving starts, the system picks a free
  // port, which url() needs, and the constructor returns once the server is running, so that a
  // first request or an early stop() finds it ready.
  explicit LocalService(std::string estorno_status) : estorno_status_(std::move(estorno_status)) {
    server_.Post(kPath, [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a server thread while the test reads from its own. The request is
        // stored before the reply goes out, so a client that has its reply will find its request
        // in received().
        std::lock_guard lock(mutex_);
        received_.push_back(
            {req.get_header_value("SOAPAction"), req.get_header_value("Content-Type"), req.body});
      }
      res.set_content(reply_for(req.body), "text/xml;charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalService() {
    // The thread sits in listen_after_bind() until the server is stopped; joining first would wait
    // forever.
    server_.stop();
    thread_.join();
  }
  // The handler and the thread both hold this, so the object has to stay where it was built.
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kPath; }
  // Returns a copy made under the lock, which the caller can go through without holding it.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Looks for the operation name anywhere in the body. A request with none of the three names gets
  // the reversal reply, so a test must check for itself which operation was sent.
  std::string reply_for(const std::string& body) const {
    if (body.find("executarSolicitacao") != std::string::npos) {
      return envelope("executarSolicitacao", "AutorizacaoDTO",
                      kMedicineArray + text_field("coSolicitacaoFarmacia", "1") +
                          text_field("descMensagemErro", "") +
                          text_field("inAutorizacaoSolicitacao", "01S") +
                          text_field("nuAutorizacao", "202100000042"),
                      granted_medicine());
    }
    if (body.find("confirmarAutorizacao") != std::string::npos) {
      return envelope(
          "confirmarAutorizacao", "ConfirmacaoAutorizacaoDTO",
          text_field("descMensagemErro", "") + text_field("inAutorizacaoSolicitacao", "42A"));
    }
    if (body.find("confirmarRecebimento") != std::string::npos) {
      return envelope("confirmarRecebimento", "ConfirmacaoRecebimentoDTO",
                      text_field("codigoRetorno", "00R") + text_field("mensagemRetorno", "OK"));
    }
    // The error text goes out with an accepting status too; the first test thereby shows that the
    // status decides and the text is not displayed after a success.
    return envelope("executarEstorno", "ConfirmacaoEstornoDTO",
                    text_field("descMensagemErro", "Autorização já estornada") +
                        text_field("inSituacaoEstorno", estorno_status_));
  }

  // "01E" lets the run pass, "99E" makes its last phase fail.
  std::string estorno_status_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

class WireRun : public RunFixture {
 protected:
  // Exempts the local address from a proxy set in the environment. As a member it is in place for
  // the whole test.
  ScopedEnv no_proxy_{"no_proxy", "127.0.0.1"};

  // Keeps the fixture's other dependencies and replaces the service factory. The URL is copied
  // into the lambda, but the LocalService must still be alive when the form makes its calls.
  FormDeps wire_deps(const LocalService& local) {
    FormDeps d = deps();
    d.service = [url = local.url()] { return GetServicoSolicitacaoWS(true, 1, false, url); };
    return d;
  }
};

TEST_F(WireRun, WholeRunPassesThroughTheRealClient) {
  LocalService local("01E");
  TFrmQuenlar wire_form(view, wire_deps(local));
  wire_form.RadioButton1Click();
  wire_form.RadioButton11Click();

  wire_form.BitBtn1Click();

  const std::vector<std::string> shown = view.shown();
  // Stops the test when there are fewer than two entries, since size() - 2 would then wrap around.
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[shown.size() - 2], "[box] Teste realizado com sucesso!!!");
  EXPECT_EQ(shown.back(), "[close]");
  EXPECT_EQ(wire_form.run_state().NumAutorizacao, "202100000042");
  // Amounts are held in ten-thousandths, so 30.0 becomes 300000. The patient's 0.03125 is exactly
  // 312.5 and the government's 0.09375 exactly 937.5; the halves go to the even neighbour, 312 and
  // 938.
  EXPECT_EQ(wire_form.run_state().quantautorizada, 300000);
  EXPECT_EQ(wire_form.run_state().valorsubsidiadopaciente, 312);
  EXPECT_EQ(wire_form.run_state().valorsubsidiadogoverno, 938);

  const std::vector<Received> received = local.received();
  // One request per phase, in the order of the run; the checks below index 0 to 3 and rely on
  // this.
  ASSERT_EQ(received.size(), 4u);
  for (const Received& r : received) {
    EXPECT_EQ(r.soap_action, "\"\"");
    EXPECT_EQ(r.content_type, "text/xml; charset=utf-8");
  }
  // Each value in its own element, as the request documents write it.
  const auto sent = [](const std::string& body, const std::string& name, const std::string& type,
                       const std::string& value) {
    // The whole element is compared, so type and number format count: a quantity must read 30, not
    // 30.0. Where it stands in the body, or how often, is not checked.
    const std::string element =
        "<" + name + " xsi:type=\"xsd:" + type + "\">" + value + "</" + name + ">";
    EXPECT_NE(body.find(element), std::string::npos) << element << " in " << body;
  };
  const std::string& solicitacao = received[0].body;
  EXPECT_NE(solicitacao.find("executarSolicitacao"), std::string::npos);
  // The test does not fix this number, so the expected value is taken from the form after the run.
  sent(solicitacao, "coSolicitacaoFarmacia", "string",
       std::to_string(wire_form.run_state().NumSolicitacao));
  sent(solicitacao, "nuCnpj", "string", "12345678000195");
  sent(solicitacao, "nuCpf", "string", "55555555393");
  sent(solicitacao, "nuCrm", "string", "12349");
  sent(solicitacao, "sgUfCrm", "string", "MG");
  sent(solicitacao, "dnaEstacao", "string", "DNA-123");
  sent(solicitacao, "coCodigoBarra", "string", "7899095201484");
  sent(solicitacao, "qtSolicitada", "double", "30");
  sent(solicitacao, "vlPrecoVenda", "double", "0.99");
  sent(solicitacao, "qtPrescrita", "double", "1");
  sent(solicitacao, "usuarioFarmacia", "string", "farmacia1");
  sent(solicitacao, "senhaFarmacia", "string", "s3nh@ Farm");
  sent(solicitacao, "usuarioVendedor", "string", "12345678909");
  sent(solicitacao, "senhaVendedor", "string", "vend;123");

  const std::string& confirmacao = received[1].body;
  EXPECT_NE(confirmacao.find("confirmarAutorizacao"), std::string::npos);
  // The number from the first reply has to come back in all three later requests.
  sent(confirmacao, "nuAutorizacao", "string", "202100000042");
  sent(confirmacao, "nuCupomFiscal", "string",
       std::to_string(wire_form.run_state().NumCupomFiscal));

  const std::string& recebimento = received[2].body;
  EXPECT_NE(recebimento.find("confirmarRecebimento"), std::string::npos);
  sent(recebimento, "nuAutorizacao", "string", "202100000042");
  // The stored amounts go out divided by 10000: 938 as 0.0938 and 312 as 0.0312, which is the
  // rounded price and not the 0.09375 or 0.03125 received.
  sent(recebimento, "qtAutorizada", "double", "30");
  sent(recebimento, "vlPrecoSubsidiadoMS", "double", "0.0938");
  sent(recebimento, "vlPrecoSubsidiadoPaciente", "double", "0.0312");

  const std::string& estorno = received[3].body;
  EXPECT_NE(estorno.find("executarEstorno"), std::string::npos);
  sent(estorno, "nuAutorizacao", "string", "202100000042");
  sent(estorno, "nuCnpj", "string", "12345678000195");
  sent(estorno, "qtDevolvida", "double", "30");
}

TEST_F(WireRun, RefusedReversalShowsTheServiceText) {
  // The exchange itself succeeds here; it is the status in the reply that refuses.
  LocalService local("99E");
  TFrmQuenlar wire_form(view, wire_deps(local));
  wire_form.RadioButton1Click();
  wire_form.RadioButton11Click();

  wire_form.BitBtn1Click();

  const std::vector<std::string> shown = view.shown();
  ASSERT_GE(shown.size(), 2u);
  // The accented letters also show that the reply's UTF-8 text reaches the window unchanged.
  EXPECT_EQ(shown[shown.size() - 2], "[box] Autorização já estornada");
  // The failure line comes last, where a passing run ends with "[close]".
  EXPECT_EQ(shown.back(), "Falha no Extorno");
}

// Each phase's outcome holds the HTTP status its call's reply came with, and a
// form is a plain value: a copy runs on its own, and the original keeps what it had.
TEST_F(WireRun, EachPhaseHoldsTheHttpStatusOfItsReplyAndACopyRunsOnItsOwn) {
  LocalService local("01E");
  TFrmQuenlar original(view, wire_deps(local));
  original.RadioButton1Click();
  original.RadioButton11Click();
  // Copied after the two clicks, so the copy starts with the same choices, and before the run, so
  // the original has no results to keep.
  TFrmQuenlar copy = original;

  copy.BitBtn1Click();

  const RunOutcome& outcome = copy.last_outcome();
  EXPECT_EQ(outcome.result, RunResult::Passed);
  ASSERT_EQ(outcome.phases.size(), 4u);
  for (const PhaseOutcome& phase : outcome.phases) {
    SCOPED_TRACE(phase.number);
    EXPECT_EQ(phase.http_status, 200);
  }
  EXPECT_EQ(copy.run_state().NumAutorizacao, "202100000042");
  EXPECT_TRUE(original.last_outcome().phases.empty());
  EXPECT_EQ(original.run_state().NumAutorizacao, "");
  // Both forms point at this one service; four requests, not eight, mean that just the copy ran.
  EXPECT_EQ(local.received().size(), 4u);
}

}  // namespace
}  // namespace quenlar::testing
