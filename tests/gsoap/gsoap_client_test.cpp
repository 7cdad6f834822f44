// A client that gSOAP generated from the description quenlar-homolog serves,
// as a software house's own client would be, against the substitute program
// started on 127.0.0.1.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "ServicoSolicitacaoWSSoapBinding.nsmap"
#include "soapServicoSolicitacaoWSSoapBindingProxy.h"
#include "station/dna_form.h"
#include "tests/e2e/child_process.h"

namespace {

using quenlar::testing::BackgroundProgram;
using quenlar::testing::bin_dir;
using quenlar::testing::TempDir;

constexpr const char* kCnpj = "11222333000181";
constexpr const char* kCpf = "55555555393";
constexpr const char* kBarcode = "7899095201484";  // reference 0.25 a unit
constexpr const char* kCrm = "12349";
constexpr const char* kUf = "MG";

// The substitute program, started on a free port of 127.0.0.1 and stopped
// when the test ends, however it ends.
class Kit {
 public:
  explicit Kit(std::vector<std::string> options = {}) {
    std::vector<std::string> argv{(bin_dir() / "quenlar-homolog").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    program_ = std::make_unique<BackgroundProgram>(argv, dir_.path() / "out", err_file());
    const auto line = program_->first_line(std::chrono::seconds(30));
    const std::string marker = "listening on ";
    if (line && line->find(marker) != std::string::npos) {
      url_ = line->substr(line->find(marker) + marker.size());
    }
  }
  const std::string& url() const { return url_; }
  std::string log() const {
    std::ifstream in(err_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path err_file() const { return dir_.path() / "err"; }
  TempDir dir_;
  std::unique_ptr<BackgroundProgram> program_;
  std::string url_;
};

class GsoapClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kit_.url().empty()) << "quenlar-homolog did not start";
    proxy_.soap_endpoint = kit_.url().c_str();
    // Texts are UTF-8 on both sides, as the programme's messages are.
    soap_set_mode(proxy_.soap, SOAP_C_UTFSTRING);
  }

  std::string* text(const std::string& value) {
    std::string* out = soap_new_std__string(proxy_.soap);
    *out = value;
    return out;
  }

  ns1__UsuarioFarmaciaDTO* user(const std::string& senha_farmacia = "demo-farmacia") {
    auto* u = soap_new_ns1__UsuarioFarmaciaDTO(proxy_.soap);
    u->senhaFarmacia = text(senha_farmacia);
    u->senhaVendedor = text("demo-vendedor");
    u->usuarioFarmacia = text("farmacia.demo");
    u->usuarioVendedor = text("12345678909");
    return u;
  }

  ArrayOfMedicamentoDTO* one(ns1__MedicamentoDTO* medicine) {
    auto* array = soap_new_ArrayOfMedicamentoDTO(proxy_.soap);
    array->__ptr = static_cast<ns1__MedicamentoDTO**>(soap_malloc(proxy_.soap, sizeof medicine));
    array->__ptr[0] = medicine;
    array->__size = 1;
    return array;
  }

  ns1__MedicamentoDTO* medicine() {
    auto* m = soap_new_ns1__MedicamentoDTO(proxy_.soap);
    m->coCodigoBarra = text(kBarcode);
    return m;
  }

  // The request of phase 1: 30 units at 0.99, prescribed today at noon UTC,
  // with the station DNA the programme's station tool gives for that date.
  ns1__SolicitacaoDTO* solicitacao() {
    auto* m = medicine();
    m->qtPrescrita = 1;
    m->qtSolicitada = 30;
    m->vlPrecoVenda = 0.99;
    auto* s = soap_new_ns1__SolicitacaoDTO(proxy_.soap);
    s->arrMedicamentoDTO = one(m);
    s->coSolicitacaoFarmacia = text("4711");
    const std::time_t noon = std::time(nullptr) / 86400 * 86400 + 12 * 3600;
    std::tm utc{};
    gmtime_r(&noon, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%d/%m/%Y", &utc);
    s->dnaEstacao = text(quenlar::dna::station_dna(quenlar::dna::machine_part("gsoap-station"),
                                                   kCpf, kCnpj, kCrm, kUf, date));
    s->dtEmissaoReceita = static_cast<time_t*>(soap_malloc(proxy_.soap, sizeof(time_t)));
    *s->dtEmissaoReceita = noon;
    s->nuCnpj = text(kCnpj);
    s->nuCpf = text(kCpf);
    s->nuCrm = text(kCrm);
    s->sgUfCrm = text(kUf);
    return s;
  }

  std::string fault() {
    std::stringstream out;
    soap_stream_fault(proxy_.soap, out);
    return out.str();
  }

  void TearDown() override { proxy_.destroy(); }

  Kit kit_;
  ServicoSolicitacaoWSSoapBindingProxy proxy_;
};

TEST_F(GsoapClientTest, CompletesAWholeDispensation) {
  ns1__executarSolicitacaoResponse granted;
  ASSERT_EQ(proxy_.executarSolicitacao(solicitacao(), user(), granted), SOAP_OK) << fault();
  const ns1__AutorizacaoDTO* autorizacao = granted._executarSolicitacaoReturn;
  ASSERT_NE(autorizacao, nullptr);
  ASSERT_NE(autorizacao->inAutorizacaoSolicitacao, nullptr);
  ASSERT_EQ(*autorizacao->inAutorizacaoSolicitacao, "00S")
      << (autorizacao->descMensagemErro ? *autorizacao->descMensagemErro : "");
  const std::string numero = *autorizacao->nuAutorizacao;
  ASSERT_EQ(autorizacao->arrMedicamentoDTO->__size, 1);
  const ns1__MedicamentoDTO& grant = *autorizacao->arrMedicamentoDTO->__ptr[0];
  EXPECT_EQ(grant.qtAutorizada, 30);
  EXPECT_DOUBLE_EQ(grant.vlPrecoSubsidiadoMS, 7.5);
  EXPECT_DOUBLE_EQ(grant.vlPrecoSubsidiadoPaciente, 22.2);

  auto* confirmacao = soap_new_ns1__ConfirmacaoDTO(proxy_.soap);
  confirmacao->coSolicitacaoFarmacia = text("4711");
  confirmacao->nuAutorizacao = text(numero);
  confirmacao->nuCupomFiscal = text("88");
  ns1__confirmarAutorizacaoResponse confirmed;
  ASSERT_EQ(proxy_.confirmarAutorizacao(confirmacao, user(), confirmed), SOAP_OK) << fault();
  ASSERT_NE(confirmed._confirmarAutorizacaoReturn, nullptr);
  EXPECT_EQ(*confirmed._confirmarAutorizacaoReturn->inAutorizacaoSolicitacao, "00A");

  auto* received = medicine();
  received->qtAutorizada = grant.qtAutorizada;
  received->vlPrecoSubsidiadoMS = grant.vlPrecoSubsidiadoMS;
  received->vlPrecoSubsidiadoPaciente = grant.vlPrecoSubsidiadoPaciente;
  auto* recebimento = soap_new_ns1__RecebimentoDTO(proxy_.soap);
  recebimento->arrMedicamentoDTO = one(received);
  recebimento->nuAutorizacao = text(numero);
  recebimento->nuCupomFiscal = text("88");
  ns1__confirmarRecebimentoResponse receipt;
  ASSERT_EQ(proxy_.confirmarRecebimento(recebimento, user(), receipt), SOAP_OK) << fault();
  ASSERT_NE(receipt._confirmarRecebimentoReturn, nullptr);
  EXPECT_EQ(*receipt._confirmarRecebimentoReturn->codigoRetorno, "00R");

  auto* returned = medicine();
  returned->qtDevolvida = 30;
  auto* estorno = soap_new_ns1__EstornoDTO(proxy_.soap);
  estorno->arrMedicamentoDTO = one(returned);
  estorno->nuAutorizacao = text(numero);
  estorno->nuCnpj = text(kCnpj);
  ns1__executarEstornoResponse reversed;
  ASSERT_EQ(proxy_.executarEstorno(estorno, user(), reversed), SOAP_OK) << fault();
  ASSERT_NE(reversed._executarEstornoReturn, nullptr);
  EXPECT_EQ(*reversed._executarEstornoReturn->inSituacaoEstorno, "00E");

  // gSOAP writes its objects inline: the kit took them and said so in its log.
  EXPECT_NE(kit_.log().find("note (executarSolicitacao): object written inline"), std::string::npos)
      << kit_.log();
}

TEST_F(GsoapClientTest, GetsAWrongPasswordAsTheProgrammesRefusal) {
  ns1__executarSolicitacaoResponse refused;
  ASSERT_EQ(proxy_.executarSolicitacao(solicitacao(), user("senha-errada"), refused), SOAP_OK)
      << fault();
  const ns1__AutorizacaoDTO* reply = refused._executarSolicitacaoReturn;
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(*reply->inAutorizacaoSolicitacao, "02S");
  EXPECT_EQ(*reply->descMensagemErro, "Usuário ou senha da farmácia inválidos");
  EXPECT_EQ(kit_.log().find("senha-errada"), std::string::npos) << kit_.log();
}

TEST(GsoapClientStrictTest, IsRefusedWithAFaultUnderStrictReading) {
  Kit kit({"--strict"});
  ASSERT_FALSE(kit.url().empty()) << "quenlar-homolog did not start";
  ServicoSolicitacaoWSSoapBindingProxy proxy(kit.url().c_str());
  auto* in1 = soap_new_ns1__UsuarioFarmaciaDTO(proxy.soap);
  auto* in0 = soap_new_ns1__ConfirmacaoDTO(proxy.soap);
  ns1__confirmarAutorizacaoResponse reply;
  EXPECT_EQ(proxy.confirmarAutorizacao(in0, in1, reply), SOAP_FAULT);
  const char* reason = proxy.soap_fault_string();
  ASSERT_NE(reason, nullptr);
  EXPECT_STREQ(reason, "confirmarAutorizacao.in0 must refer to a ConfirmacaoDTO with an href");
  // A fault about the Body: a Client fault with a detail element, which
  // SOAP 1.1 clients read as the service's fault rather than a header's.
  ASSERT_NE(proxy.soap->fault, nullptr);
  ASSERT_NE(proxy.soap->fault->faultcode, nullptr);
  EXPECT_STREQ(proxy.soap->fault->faultcode, "SOAP-ENV:Client");
  EXPECT_NE(proxy.soap->fault->detail, nullptr);
  proxy.destroy();
  // The log names the operation of the refused request.
  EXPECT_NE(
      kit.log().find(" fault (confirmarAutorizacao): confirmarAutorizacao.in0 must refer"),
      std::string::npos)
      << kit.log();
}

// A fault the service itself raises (here a scenario's stand-in for a failure
// behind it) reaches the client as a Server fault, with its detail element.
TEST(GsoapClientScenarioTest, ReadsAServerFaultWithItsDetail) {
  TempDir dir;
  const auto scenarios = dir.path() / "down.json";
  std::ofstream(scenarios) << R"({"rules": [{"operation": "confirmarAutorizacao",
      "fault": {"faultcode": "soapenv:Server", "faultstring": "Autorizador fora do ar"}}]})";
  Kit kit({"--scenarios", scenarios.string()});
  ASSERT_FALSE(kit.url().empty()) << "quenlar-homolog did not start";
  ServicoSolicitacaoWSSoapBindingProxy proxy(kit.url().c_str());
  soap_set_mode(proxy.soap, SOAP_C_UTFSTRING);
  auto* in0 = soap_new_ns1__ConfirmacaoDTO(proxy.soap);
  auto* in1 = soap_new_ns1__UsuarioFarmaciaDTO(proxy.soap);
  ns1__confirmarAutorizacaoResponse reply;
  EXPECT_EQ(proxy.confirmarAutorizacao(in0, in1, reply), SOAP_FAULT);
  ASSERT_NE(proxy.soap->fault, nullptr);
  ASSERT_NE(proxy.soap->fault->faultcode, nullptr);
  EXPECT_STREQ(proxy.soap->fault->faultcode, "SOAP-ENV:Server");
  EXPECT_STREQ(proxy.soap_fault_string(), "Autorizador fora do ar");
  EXPECT_NE(proxy.soap->fault->detail, nullptr);
  proxy.destroy();
}

}  // namespace
