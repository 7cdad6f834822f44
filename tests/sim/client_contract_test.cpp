// The substitute against the project's own request writer and reply reader:
// what the client really sends must read and pass the four phases, and what
// the substitute answers must read in the client.
#include <gtest/gtest.h>

#include <cstdio>

#include "build_settings.h"
#include "service/reply_reader.h"
#include "service/request_writer.h"
#include "service/wsfarmaciapopular.h"
#include "sim/homolog_service.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"
#include "tests/sim/reply_view.h"

namespace quenlar::sim {
namespace {

using namespace testing;

// These four values equal the defaults of Login in client_requests.h. The first test compares two
// whole documents as text, so a change on one side must be made on the other.
UsuarioFarmaciaDTO demo_user() {
  UsuarioFarmaciaDTO user;
  user.usuarioFarmacia = "farmacia.demo";
  user.senhaFarmacia = "demo-farmacia";
  user.usuarioVendedor = "12345678909";
  user.senhaVendedor = "demo-vendedor";
  return user;
}

// Only the barcode is set. Callers set just the quantities and prices their phase needs, and each
// call makes a new object, so one phase's values cannot leak into the next.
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

  // The reply object that the client's reader makes of the substitute's answer.
  template <class Reply>
  std::shared_ptr<Reply> call(const OperationInfo& op, const TRemotable& in0,
                              const UsuarioFarmaciaDTO& in1) {
    // The DTOs go through the client's own writer and the answer through its own reader, so no
    // hand-written XML takes part in this path.
    const HttpReply reply =
        service_.answer("text/xml; charset=utf-8", "\"\"", write_request(op, &in0, &in1));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a pointer. Callers must therefore ASSERT the result before they dereference
    // it.
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The cast gives null when the reader produced nothing or an object of another type, so a
    // reply of the wrong kind fails on the next line.
    auto object = std::dynamic_pointer_cast<Reply>(read_reply(reply.body, "", op));
    EXPECT_TRUE(object) << reply.body;
    return object;
  }

  // gtest builds a new fixture for each test, so an authorisation granted in one test is unknown
  // in the others, while all calls within a test share this service.
  HomologService service_{Credentials{}, settings::kServiceNamespace};
};

// Nothing is posted here. The two strings must match to the byte, including element order, number
// spelling and object ids.
TEST_F(ClientContractTest, TheHandWrittenPhaseOneIsWhatTheWriterWrites) {
  SolicitacaoDTO request;
  auto m = medicine();
  // Written as "30", "0.99" and "1", these must equal the medicine defaults of Solicitacao.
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
  // The text comes from the request's own date object, so the comparison does not depend on the
  // fixed -03:00 offset in Solicitacao's default.
  hand.emissao = request.dtEmissaoReceita->text();
  EXPECT_EQ(write_request(kExecutarSolicitacao, &request, &user), executar_solicitacao(hand));
}

TEST_F(ClientContractTest, TheWritersFourRequestsPassAndTheReaderReadsTheReplies) {
  // The day is read once and used for both the prescription date and the station code, so the two
  // cannot differ if midnight passes during the test.
  const LocalDateTime day = today();
  char date[16];
  // Day first with leading zeros, so 5 March 2026 becomes "05/03/2026": ten characters and the
  // terminator, within the 16 bytes.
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
  // The code is built from the same CPF, CNPJ, CRM, state and date as the request fields above.
  // Change them together.
  solicitacao.dnaEstacao = dna::station_dna(dna::machine_part("test-station"), kPatientCpf,
                                            kDemoCnpj, "12349", "MG", date);
  auto granted = call<AutorizacaoDTO>(kExecutarSolicitacao, solicitacao, user);
  ASSERT_TRUE(granted);
  ASSERT_EQ(granted->inAutorizacaoSolicitacao, "00S") << granted->descMensagemErro;
  ASSERT_EQ(granted->arrMedicamentoDTO.size(), 1u);
  EXPECT_EQ(granted->arrMedicamentoDTO[0]->qtAutorizada, 30.0);
  // 30 units at the reference 0.25 give 7.5. The sale comes to 30 * 0.99 = 29.7, which leaves 22.2
  // for the patient. EXPECT_EQ compares doubles exactly, so the reply's decimals must parse to
  // these very values.
  EXPECT_EQ(granted->arrMedicamentoDTO[0]->vlPrecoSubsidiadoMS, 7.5);
  EXPECT_EQ(granted->arrMedicamentoDTO[0]->vlPrecoSubsidiadoPaciente, 22.2);
  const std::string number = granted->nuAutorizacao;

  ConfirmacaoDTO confirmacao;
  confirmacao.coSolicitacaoFarmacia = "0";
  confirmacao.nuAutorizacao = number;
  confirmacao.nuCupomFiscal = "9998";
  auto confirmed = call<ConfirmacaoAutorizacaoDTO>(kConfirmarAutorizacao, confirmacao, user);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->inAutorizacaoSolicitacao, "00A");

  // Phase 3 sends back what phase 1 granted, as the client's doubles.
  RecebimentoDTO recebimento;
  auto received = medicine();
  // Copied from the reply instead of typed as literals, so 7.5 and 22.2 must survive being read
  // and written again.
  received->qtAutorizada = granted->arrMedicamentoDTO[0]->qtAutorizada;
  received->vlPrecoSubsidiadoMS = granted->arrMedicamentoDTO[0]->vlPrecoSubsidiadoMS;
  received->vlPrecoSubsidiadoPaciente = granted->arrMedicamentoDTO[0]->vlPrecoSubsidiadoPaciente;
  recebimento.arrMedicamentoDTO = {received};
  recebimento.nuAutorizacao = number;
  recebimento.nuCupomFiscal = "9998";
  auto receipt = call<ConfirmacaoRecebimentoDTO>(kConfirmarRecebimento, recebimento, user);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->codigoRetorno, "00R") << receipt->mensagemRetorno;

  PesquisaDTO pesquisa;
  pesquisa.nuCnpj = std::string(kDemoCnpj);
  auto found = call<RetornoPesquisaDTO>(kPesquisarAutorizacoes, pesquisa, user);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->codigoRetorno, "00P");
  // One entry is expected because this test's service has granted just one authorisation.
  ASSERT_EQ(found->arrItemPesquisaDTO.size(), 1u);
  EXPECT_EQ(found->arrItemPesquisaDTO[0]->nuAutorizacao, number);
  // The receipt date is expected because phase 3 has already run; the search has to stay after it.
  EXPECT_TRUE(found->arrItemPesquisaDTO[0]->dtRecebimento);

  EstornoDTO estorno;
  auto returned = medicine();
  returned->qtDevolvida = 30;
  estorno.arrMedicamentoDTO = {returned};
  estorno.nuAutorizacao = number;
  estorno.nuCnpj = std::string(kDemoCnpj);
  auto reversal = call<ConfirmacaoEstornoDTO>(kExecutarEstorno, estorno, user);
  ASSERT_TRUE(reversal);
  EXPECT_EQ(reversal->inSituacaoEstorno, "00E") << reversal->descMensagemErro;
}

TEST_F(ClientContractTest, TheReaderReadsARefusalWithItsMedicineText) {
  SolicitacaoDTO solicitacao;
  // Quantities, prices and identifiers stay at their defaults, yet the expected answer is the one
  // about the seller's password.
  solicitacao.arrMedicamentoDTO = {medicine()};
  solicitacao.dtEmissaoReceita = std::make_shared<TXSDateTime>();
  UsuarioFarmaciaDTO user = demo_user();
  user.senhaVendedor = "errada";
  auto refused = call<AutorizacaoDTO>(kExecutarSolicitacao, solicitacao, user);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->inAutorizacaoSolicitacao, "02S");
  // The refusal still carries an entry for the medicine, whose own text is checked below together
  // with the general message.
  ASSERT_EQ(refused->arrMedicamentoDTO.size(), 1u);
  EXPECT_EQ(
      refused->descMensagemErro + " - " + refused->arrMedicamentoDTO[0]->inAutorizacaoMedicamento,
      "Usuário ou senha do vendedor inválidos - Medicamento não autorizado");
}

}  // namespace
}  // namespace quenlar::sim
