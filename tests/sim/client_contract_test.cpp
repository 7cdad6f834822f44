// The substitute against the project's own request writer: what the client
// really sends must read, and pass the four phases.
#include <gtest/gtest.h>

#include <cstdio>

#include "build_settings.h"
#include "service/request_writer.h"
#include "service/wsfarmaciapopular.h"
#include "sim/homolog_service.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"
#include "tests/sim/reply_view.h"

namespace quenlar::sim {
namespace {

using namespace testing;

UsuarioFarmaciaDTO demo_user() {
  UsuarioFarmaciaDTO user;
  user.usuarioFarmacia = "farmacia.demo";
  user.senhaFarmacia = "demo-farmacia";
  user.usuarioVendedor = "12345678909";
  user.senhaVendedor = "demo-vendedor";
  return user;
}

std::shared_ptr<MedicamentoDTO> medicine() {
  auto m = std::make_shared<MedicamentoDTO>();
  m->coCodigoBarra = std::string(kBarcode);
  return m;
}

class ClientContractTest : public ::testing::Test {
 protected:
  ReplyView post(const std::string& doc) {
    const HttpReply reply = service_.answer("text/xml; charset=utf-8", "\"\"", doc);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return view_reply(reply.body);
  }

  HomologService service_{Credentials{}, settings::kServiceNamespace};
};

TEST_F(ClientContractTest, TheHandWrittenPhaseOneIsWhatTheWriterWrites) {
  SolicitacaoDTO request;
  auto m = medicine();
  m->qtSolicitada = 30;
  m->vlPrecoVenda = 0.99;
  m->qtPrescrita = 1;
  request.arrMedicamentoDTO = {m};
  request.coSolicitacaoFarmacia = "4711";
  request.dnaEstacao = "GBAS1-DNA";
  request.dtEmissaoReceita = std::make_shared<TXSDateTime>();
  request.dtEmissaoReceita->set_local(LocalDateTime{.year = 2026, .month = 12, .day = 16});
  request.nuCnpj = std::string(kDemoCnpj);
  request.nuCpf = std::string(kPatientCpf);
  request.nuCrm = "12349";
  request.sgUfCrm = "MG";
  const UsuarioFarmaciaDTO user = demo_user();

  Solicitacao hand;
  hand.dna = "GBAS1-DNA";
  hand.emissao = request.dtEmissaoReceita->text();
  EXPECT_EQ(write_request(kExecutarSolicitacao, &request, &user), executar_solicitacao(hand));
}

TEST_F(ClientContractTest, TheWritersFourRequestsPass) {
  const LocalDateTime day = today();
  char date[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%04d", day.day, day.month, day.year);
  const UsuarioFarmaciaDTO user = demo_user();

  SolicitacaoDTO solicitacao;
  auto asked = medicine();
  asked->qtSolicitada = 30;
  asked->vlPrecoVenda = 0.99;
  asked->qtPrescrita = 1;
  solicitacao.arrMedicamentoDTO = {asked};
  solicitacao.coSolicitacaoFarmacia = "0";
  solicitacao.dtEmissaoReceita = std::make_shared<TXSDateTime>();
  solicitacao.dtEmissaoReceita->set_local(day);
  solicitacao.nuCnpj = std::string(kDemoCnpj);
  solicitacao.nuCpf = std::string(kPatientCpf);
  solicitacao.nuCrm = "12349";
  solicitacao.sgUfCrm = "MG";
  solicitacao.dnaEstacao = dna::station_dna(dna::machine_part("test-station"), kPatientCpf,
                                            kDemoCnpj, "12349", "MG", date);
  const ReplyView granted = post(write_request(kExecutarSolicitacao, &solicitacao, &user));
  ASSERT_EQ(granted["inAutorizacaoSolicitacao"], "00S") << granted["descMensagemErro"];
  const std::string number = granted["nuAutorizacao"];

  ConfirmacaoDTO confirmacao;
  confirmacao.coSolicitacaoFarmacia = "0";
  confirmacao.nuAutorizacao = number;
  confirmacao.nuCupomFiscal = "9998";
  EXPECT_EQ(
      post(write_request(kConfirmarAutorizacao, &confirmacao, &user))["inAutorizacaoSolicitacao"],
      "00A");

  RecebimentoDTO recebimento;
  auto received = medicine();
  received->qtAutorizada = 30;
  received->vlPrecoSubsidiadoMS = 7.5;
  received->vlPrecoSubsidiadoPaciente = 22.2;
  recebimento.arrMedicamentoDTO = {received};
  recebimento.nuAutorizacao = number;
  recebimento.nuCupomFiscal = "9998";
  EXPECT_EQ(post(write_request(kConfirmarRecebimento, &recebimento, &user))["codigoRetorno"],
            "00R");

  EstornoDTO estorno;
  auto returned = medicine();
  returned->qtDevolvida = 30;
  estorno.arrMedicamentoDTO = {returned};
  estorno.nuAutorizacao = number;
  estorno.nuCnpj = std::string(kDemoCnpj);
  EXPECT_EQ(post(write_request(kExecutarEstorno, &estorno, &user))["inSituacaoEstorno"], "00E");
}

}  // namespace
}  // namespace quenlar::sim
