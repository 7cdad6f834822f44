/*
 * Drives a homologation service in process, without sockets, through the XML documents a pharmacy
 * client sends, and checks the codes, messages and amounts in its replies. A request goes through
 * pre-authorisation, confirmation, receipt and reversal, and the number granted in the first phase
 * ties the later ones to it. The service keeps the state of each authorisation between calls, so
 * many of the case tables are sequences whose rows must stay in their order. Business refusals
 * come back with status 200 and a code ending in the letter of the phase, while input that cannot
 * be read gives a SOAP fault with status 500.
 */
#include "sim/homolog_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "build_settings.h"
#include "console/test_data.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"
#include "tests/sim/reply_view.h"

namespace quenlar::sim {
namespace {

using namespace testing;

// The content type of the well-formed posts. The fault test replaces it with plain text and with
// Latin-1, and both are refused.
constexpr std::string_view kXml = "text/xml; charset=utf-8";

// Changes the first occurrence only. An operation name stands in both the start and the end tag,
// so renaming it takes two calls, the second with the slash of the end tag in its search text.
// When the text is absent the test is marked failed and the document comes back unchanged; without
// that check a case would go on with an intact document and mislead.
std::string replaced(std::string doc, std::string_view from, std::string_view to) {
  const auto at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << "the document holds no " << from;
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  return doc;
}

// The DNA is bound to the CPF, CNPJ, CRM, state and day at the time of the call. Changing one of
// those fields later leaves a DNA that no longer fits the request. The default day is that of the
// prescription in the default request, written day first.
std::string dna_for(const Solicitacao& s, std::string_view date = "16/12/2026") {
  return dna::station_dna(dna::machine_part("test-station"), s.cpf, s.cnpj, s.crm, s.uf, date);
}

// The DNA goes in last because it is computed from the other fields, which hold their defaults by
// then.
Solicitacao valid_request() {
  Solicitacao s;
  s.dna = dna_for(s);
  return s;
}

// GoogleTest builds a new fixture for each test, so each starts with a service that holds no
// authorisations. The totals expected by the listing tests rely on this.
class HomologServiceTest : public ::testing::Test {
 protected:
  // A wrong status is recorded but does not stop the test; the body is parsed either way, so the
  // checks that follow still show what came back. The default of 200 also covers refusals, which
  // are ordinary replies.
  ReplyView post(const std::string& doc, int expected_status = 200) {
    const HttpReply reply = service_.answer(kXml, "\"\"", doc);
    EXPECT_EQ(reply.status, expected_status) << reply.body;
    return view_reply(reply.body);
  }

  // Phase 1 that must pass; returns the authorisation number.
  std::string grant(const Solicitacao& s = valid_request()) {
    const ReplyView r = post(executar_solicitacao(s));
    // An ASSERT macro can only be used in a function returning void, so this check is an EXPECT.
    // After a refusal the function still returns, with an empty number, and the caller goes on to
    // fail on its own checks.
    EXPECT_EQ(r["inAutorizacaoSolicitacao"], "00S") << r["descMensagemErro"];
    return r["nuAutorizacao"];
  }

  // Phases 1 and 2; returns the authorisation number.
  std::string grant_and_confirm() {
    const std::string number = grant();
    // The first argument must be the pharmacy's own request number, 4711 in the default request,
    // and the last is the fiscal receipt number, which the third phase has to repeat.
    EXPECT_EQ(post(confirmar_autorizacao("4711", number, "88"))["inAutorizacaoSolicitacao"], "00A");
    return number;
  }

  HomologService service_{Credentials{}, settings::kServiceNamespace};
};

// The granted values as the client sends them back: "30", "7.5", "22.2".
const Medicine kGranted{.qt_autorizada = "30", .vl_ms = "7.5", .vl_paciente = "22.2"};

// Each phase needs what an earlier one left behind: the confirmation needs the granted number, and
// the receipt needs the confirmation and its receipt number 88.
TEST_F(HomologServiceTest, PassesTheFourPhasesOfTheClient) {
  const ReplyView granted = post(executar_solicitacao(valid_request()));
  EXPECT_EQ(granted.response, "executarSolicitacaoResponse");
  EXPECT_EQ(granted["inAutorizacaoSolicitacao"], "00S");
  EXPECT_EQ(granted["coSolicitacaoFarmacia"], "4711");
  EXPECT_EQ(granted["noPessoa"], "PACIENTE DE TESTE UM");
  const std::string number = granted["nuAutorizacao"];
  EXPECT_FALSE(number.empty());
  // Ends the test here if the list is empty, since the lines below index its first element.
  ASSERT_EQ(granted.medicines.size(), 1u);
  EXPECT_EQ(granted.medicines[0].at("coCodigoBarra"), kBarcode);
  EXPECT_EQ(granted.medicines[0].at("qtAutorizada"), "30.0");
  // The two parts add up to the whole price: 30 units at 0.99 make 29.70, which is 7.5 from the
  // government and 22.2 from the patient.
  EXPECT_EQ(granted.medicines[0].at("vlPrecoSubsidiadoMS"), "7.5");
  EXPECT_EQ(granted.medicines[0].at("vlPrecoSubsidiadoPaciente"), "22.2");

  const ReplyView confirmed = post(confirmar_autorizacao("4711", number, "88"));
  EXPECT_EQ(confirmed.response, "confirmarAutorizacaoResponse");
  EXPECT_EQ(confirmed["inAutorizacaoSolicitacao"], "00A");

  const ReplyView received = post(confirmar_recebimento(number, "88", kGranted));
  EXPECT_EQ(received["codigoRetorno"], "00R") << received["mensagemRetorno"];

  const ReplyView reversed = post(executar_estorno(number, kDemoCnpj));
  EXPECT_EQ(reversed["inSituacaoEstorno"], "00E") << reversed["descMensagemErro"];
  EXPECT_FALSE(reversed["nuEstorno"].empty());
  // A reversal gets a number of its own and does not reuse that of the authorisation.
  EXPECT_NE(reversed["nuEstorno"], number);
}

// Each test medicine, its parts of 30 units at 0.99 and the client's texts of them.
TEST_F(HomologServiceTest, GrantsEachTestMedicineWithPartsThatSurviveTheRoundTrip) {
  // The reply writes whole amounts with a decimal, as "9.0", while the client sends back "9". The
  // service therefore has to compare the parts as numbers and not as text. In each row the two
  // parts add up to 29.7.
  const struct {
    std::string_view barcode;
    const char* government;
    const char* patient;
    const char* government_sent;
    const char* patient_sent;
  } cases[] = {
      {"7899095201484", "7.5", "22.2", "7.5", "22.2"},
      {"7899095201781", "9.0", "20.7", "9", "20.7"},
      {"7898331960390", "6.0", "23.7", "6", "23.7"},
      {"7896523206486", "9.9", "19.8", "9.9", "19.8"},
      {"7899095200067", "29.7", "0.0", "29.7", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.barcode);
    Solicitacao s = valid_request();
    // The DNA does not cover the medicine, so it stays valid when the barcode changes.
    s.medicine.barcode = c.barcode;
    const ReplyView r = post(executar_solicitacao(s));
    ASSERT_EQ(r["inAutorizacaoSolicitacao"], "00S");
    EXPECT_EQ(r.medicines.at(0).at("vlPrecoSubsidiadoMS"), c.government);
    EXPECT_EQ(r.medicines.at(0).at("vlPrecoSubsidiadoPaciente"), c.patient);
    const std::string number = r["nuAutorizacao"];
    // The reply is not checked here. If the confirmation failed, the receipt below would be
    // refused with 04R in place of 00R.
    post(confirmar_autorizacao("4711", number, "88"));
    const Medicine sent{.barcode = std::string(c.barcode),
                        .qt_autorizada = "30",
                        .vl_ms = c.government_sent,
                        .vl_paciente = c.patient_sent};
    EXPECT_EQ(post(confirmar_recebimento(number, "88", sent))["codigoRetorno"], "00R");
  }
}

// Compares the service's test data with the captions shown to the user, entry by entry, so the
// order of both lists matters as well as their content.
TEST_F(HomologServiceTest, KnowsTheTestDataOfTheWindow) {
  ASSERT_EQ(test_patients().size(), kTestPatients.size());
  ASSERT_EQ(test_medicines().size(), kTestMedicines.size());
  for (std::size_t i = 0; i < kTestPatients.size(); ++i) {
    std::string digits;
    for (char c : kTestPatients[i].caption) {
      // Keeps every digit of the caption, which drops the punctuation of a formatted CPF. A
      // caption must therefore hold no digits besides those of the CPF.
      if (c >= '0' && c <= '9') digits += c;
    }
    EXPECT_EQ(test_patients()[i].cpf, digits);
    // A medicine's caption has to begin with its 13-digit barcode.
    EXPECT_EQ(test_medicines()[i].barcode, kTestMedicines[i].caption.substr(0, 13));
  }
}

// The moment is chosen so that the day depends on how it is read: 23:59:58 at -03:00 is already 17
// December in UTC. The DNA carries 16/12/2026, so the grant passes only if the day is taken as
// written, without conversion.
TEST_F(HomologServiceTest, TakesTheDateOfAPrescriptionSentWithItsTime) {
  Solicitacao s = valid_request();
  s.emissao = "2026-12-16T23:59:58.123-03:00";
  EXPECT_FALSE(grant(s).empty());
}

struct Refusal {
  const char* what;
  // Applied to a request that is already valid and already carries its DNA, so that one thing at a
  // time is wrong.
  std::function<void(Solicitacao&)> change;
  std::string_view code;
  std::string shown;  // descMensagemErro - inAutorizacaoMedicamento
};

TEST_F(HomologServiceTest, RefusesAPreAuthorisationWithACodeAndAMessage) {
  // The ending for refusals that are not about the medicine itself. The unknown barcode, the
  // fractional quantity and the zero price instead put their own reason in the medicine's field.
  const std::string not_authorized = " - Medicamento não autorizado";
  // Changing the CNPJ, the CPF or the state also makes the DNA stale, yet those rows expect their
  // own codes. They thereby fix the order of the checks: these fields are judged before the DNA.
  const Refusal cases[] = {
      {"pharmacy password", [](Solicitacao& s) { s.login.senha_farmacia = "x"; }, "02S",
       "Usuário ou senha da farmácia inválidos" + not_authorized},
      {"pharmacy login", [](Solicitacao& s) { s.login.farmacia = "outra"; }, "02S",
       "Usuário ou senha da farmácia inválidos" + not_authorized},
      {"seller password", [](Solicitacao& s) { s.login.senha_vendedor = ""; }, "02S",
       "Usuário ou senha do vendedor inválidos" + not_authorized},
      {"seller login", [](Solicitacao& s) { s.login.vendedor = "123.456.789-09"; }, "02S",
       "Usuário ou senha do vendedor inválidos" + not_authorized},
      {"another CNPJ", [](Solicitacao& s) { s.cnpj = "11222333000262"; }, "03S",
       "CNPJ não corresponde ao usuário da farmácia" + not_authorized},
      {"unknown patient", [](Solicitacao& s) { s.cpf = "12345678909"; }, "04S",
       "CPF do paciente não consta da base de homologação" + not_authorized},
      {"unknown medicine", [](Solicitacao& s) { s.medicine.barcode = "7890000000000"; }, "05S",
       "Medicamento não consta do programa Farmácia Popular - "
       "Código de barras 7890000000000 não cadastrado"},
      {"part of a unit", [](Solicitacao& s) { s.medicine.qt_solicitada = "30.5"; }, "07S",
       "Dados do medicamento inválidos - Quantidade solicitada deve ser inteira, de 1 a 9999"},
      {"no price", [](Solicitacao& s) { s.medicine.vl_venda = "0"; }, "07S",
       "Dados do medicamento inválidos - Preço de venda deve ser positivo, em reais e centavos"},
      {"no request number", [](Solicitacao& s) { s.numero = ""; }, "07S",
       "Número da solicitação da farmácia inválido" + not_authorized},
      {"unknown state", [](Solicitacao& s) { s.uf = "XX"; }, "07S",
       "UF do CRM do prescritor inválida" + not_authorized},
      {"no station DNA", [](Solicitacao& s) { s.dna = ""; }, "06S",
       "DNA da estação não informado" + not_authorized},
      {"a DNA of another form", [](Solicitacao& s) { s.dna = "'gbasmsb' is not recognized"; },
       "06S", "DNA da estação inválido ou não corresponde à solicitação" + not_authorized},
      {"a DNA of another day", [](Solicitacao& s) { s.dna = dna_for(s, "15/12/2026"); }, "06S",
       "DNA da estação inválido ou não corresponde à solicitação" + not_authorized},
      {"a DNA of another patient",
       [](Solicitacao& s) {
         // The DNA must be made before the CPF changes, or it would fit the new patient. The new
         // CPF has to be one the service knows, since an unknown one is refused earlier with 04S.
         s.dna = dna_for(s);
         s.cpf = "77777777343";
       },
       "06S", "DNA da estação inválido ou não corresponde à solicitação" + not_authorized},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    Solicitacao s = valid_request();
    c.change(s);
    const ReplyView r = post(executar_solicitacao(s));
    EXPECT_EQ(r["inAutorizacaoSolicitacao"], c.code);
    EXPECT_EQ(r["nuAutorizacao"], "");
    // A refusal still lists the medicine asked for, with the reason in its entry; the check guards
    // the index in the next statement.
    ASSERT_EQ(r.medicines.size(), 1u);
    EXPECT_EQ(r["descMensagemErro"] + " - " + r.medicines[0].at("inAutorizacaoMedicamento"),
              c.shown);
  }
}

TEST_F(HomologServiceTest, RefusesAPrescriptionWithoutDate) {
  const std::string doc = executar_solicitacao(valid_request());
  // Must match the text the request builder writes, character for character, or the replacement
  // fails.
  const std::string dated =
      "<dtEmissaoReceita "
      "xsi:type=\"xsd:dateTime\">2026-12-16T00:00:00.000-03:00</dtEmissaoReceita>";
  // With xsi:nil the element is present but has no value. The document stays readable, so the
  // outcome is a business refusal with 07S and not a fault.
  const ReplyView r = post(replaced(doc, dated, "<dtEmissaoReceita xsi:nil=\"true\"/>"));
  EXPECT_EQ(r["inAutorizacaoSolicitacao"], "07S");
  EXPECT_EQ(r["descMensagemErro"], "Data de emissão da receita não informada");
}

TEST_F(HomologServiceTest, RefusesConfirmationsThatDoNotMatchAnAuthorisation) {
  const std::string number = grant();
  // The rows run in order against one authorisation. The first four are refused and must leave it
  // open, the fifth confirms it, and the last two show that a repeat is told apart by its receipt
  // number: the same one gives 42A, another one 06A.
  const struct {
    std::string doc;
    std::string_view code;
    std::string_view message;
  } cases[] = {
      {confirmar_autorizacao("4711", "999", "88"), "03A", "Autorização não encontrada"},
      {confirmar_autorizacao("4712", number, "88"), "04A",
       "Número da solicitação não corresponde à autorização"},
      {confirmar_autorizacao("4711", number, "88", Login{.senha_vendedor = "x"}), "02A",
       "Usuário ou senha do vendedor inválidos"},
      {confirmar_autorizacao("4711", number, ""), "07A", "Número do cupom fiscal inválido"},
      {confirmar_autorizacao("4711", number, "88"), "00A", ""},
      {confirmar_autorizacao("4711", number, "88"), "42A", "Autorização já confirmada"},
      {confirmar_autorizacao("4711", number, "89"), "06A",
       "Autorização já confirmada com outro cupom fiscal"},
  };
  for (const auto& c : cases) {
    const ReplyView r = post(c.doc);
    EXPECT_EQ(r["inAutorizacaoSolicitacao"], c.code);
    EXPECT_EQ(r["descMensagemErro"], c.message);
  }
}

TEST_F(HomologServiceTest, RefusesAReceiptThatDiffersFromTheGrant) {
  // This authorisation skips the second phase, so the right receipt with the right values is still
  // refused.
  const std::string unconfirmed = grant();
  EXPECT_EQ(post(confirmar_recebimento(unconfirmed, "88", kGranted))["codigoRetorno"], "04R");

  const std::string number = grant_and_confirm();
  // Works on a copy of the granted values, so each row differs from the grant in a single field.
  const auto with = [](std::function<void(Medicine&)> change) {
    Medicine m = kGranted;
    change(m);
    return m;
  };
  // The wrong receipts come first and must leave the authorisation open for the row that passes;
  // the same document sent again then gives 07R. The patient's part of 22.2001 would equal 22.20
  // if rounded to centavos, so its refusal shows that amounts are compared without such rounding.
  const struct {
    const char* what;
    std::string doc;
    std::string_view code;
    std::string_view message;
  } cases[] = {
      {"unknown", confirmar_recebimento("999", "88", kGranted), "03R",
       "Autorização não encontrada"},
      {"other receipt", confirmar_recebimento(number, "87", kGranted), "06R",
       "Cupom fiscal difere do informado na confirmação da autorização"},
      {"quantity",
       confirmar_recebimento(number, "88", with([](Medicine& m) { m.qt_autorizada = "29"; })),
       "05R", "Quantidade recebida difere da autorizada (30)"},
      {"government part",
       confirmar_recebimento(number, "88", with([](Medicine& m) { m.vl_ms = "7.49"; })), "05R",
       "Valor subsidiado pelo Ministério difere do autorizado"},
      {"patient part",
       confirmar_recebimento(number, "88", with([](Medicine& m) { m.vl_paciente = "22.2001"; })),
       "05R", "Valor a cargo do paciente difere do autorizado"},
      {"other medicine",
       confirmar_recebimento(number, "88", with([](Medicine& m) { m.barcode = "7899095201781"; })),
       "09R", "Medicamento 7899095201781 não corresponde ao da autorização"},
      {"passes", confirmar_recebimento(number, "88", kGranted), "00R", "Recebimento confirmado"},
      {"twice", confirmar_recebimento(number, "88", kGranted), "07R", "Recebimento já confirmado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReplyView r = post(c.doc);
    EXPECT_EQ(r["codigoRetorno"], c.code);
    EXPECT_EQ(r["mensagemRetorno"], c.message);
  }
}

TEST_F(HomologServiceTest, RefusesReversalsOfUnknownOrReversedAuthorisations) {
  // A reversal does not need the confirmation, so the grant alone is enough here.
  const std::string number = grant();
  // The rows share one balance of 30 units. Asking for 31 is refused, returning 10 leaves 20 and
  // gives 01E, asking for 21 is refused, and returning 20 leaves nothing and gives 00E. Refused
  // rows must not lower the balance, or the later quantities would no longer fit.
  const struct {
    const char* what;
    std::string doc;
    std::string_view code;
    std::string_view message;
  } cases[] = {
      {"unknown", executar_estorno("999", kDemoCnpj), "03E", "Autorização não encontrada"},
      {"other CNPJ", executar_estorno(number, "11222333000262"), "05E",
       "CNPJ não corresponde ao da autorização"},
      {"no CNPJ", executar_estorno(number, ""), "05E", "CNPJ não corresponde ao da autorização"},
      {"wrong password", executar_estorno(number, kDemoCnpj, Login{.senha_farmacia = "x"}), "02E",
       "Usuário ou senha da farmácia inválidos"},
      {"more than granted", executar_estorno(number, kDemoCnpj, {}, "31"), "06E",
       "Quantidade devolvida inválida para o medicamento 7899095201484"},
      {"a part", executar_estorno(number, kDemoCnpj, {}, "10"), "01E", ""},
      {"more than left", executar_estorno(number, kDemoCnpj, {}, "21"), "06E",
       "Quantidade devolvida inválida para o medicamento 7899095201484"},
      {"the rest", executar_estorno(number, kDemoCnpj, {}, "20"), "00E", ""},
      {"again", executar_estorno(number, kDemoCnpj), "04E", "Autorização já estornada"},
      {"confirm after", confirmar_autorizacao("4711", number, "88"), "05A", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReplyView r = post(c.doc);
    // The last row sends a confirmation, whose reply carries its code in another field than a
    // reversal's. Only the code is checked for it.
    if (r.response == "confirmarAutorizacaoResponse") {
      EXPECT_EQ(r["inAutorizacaoSolicitacao"], c.code);
    } else {
      EXPECT_EQ(r["inSituacaoEstorno"], c.code);
      EXPECT_EQ(r["descMensagemErro"], c.message);
    }
  }
}

TEST_F(HomologServiceTest, ListsTheAuthorisationsOfThePharmacy) {
  const std::string number = grant_and_confirm();
  const ReplyView r = post(pesquisar_autorizacoes(kDemoCnpj));
  EXPECT_EQ(r.type, "ns2:RetornoPesquisaDTO");
  EXPECT_EQ(r["codigoRetorno"], "00P");
  EXPECT_EQ(r["totalTransacoes"], "1");
  EXPECT_EQ(r["dataInicio"], "2026-01-01T00:00:00Z");
  // A search for another CNPJ is refused with a code; it does not come back as an empty list.
  EXPECT_EQ(post(pesquisar_autorizacoes("11222333000262"))["codigoRetorno"], "03P");
}

TEST_F(HomologServiceTest, ListsAPageOfAuthorisationsAtATime) {
  std::vector<std::string> numbers;
  // Two full pages and five more make three pages. With a page size of 50, for instance, there
  // would be 105 grants, and the third page would hold those with indexes 100 to 104.
  for (std::size_t i = 0; i < 2 * kSearchPageSize + 5; ++i) numbers.push_back(grant());
  // Pages below 1 are answered as page 1. Pages past the end are empty but keep the number asked
  // for. The last row asks for the largest 32-bit signed integer, for which a page offset computed
  // in 32 bits would overflow.
  const struct {
    const char* asked;
    const char* page;
    std::size_t first;  // index of the first number listed
    std::size_t count;
  } cases[] = {
      {"1", "1", 0, kSearchPageSize},     {"0", "1", 0, kSearchPageSize},
      {"-3", "1", 0, kSearchPageSize},    {"2", "2", kSearchPageSize, kSearchPageSize},
      {"3", "3", 2 * kSearchPageSize, 5}, {"4", "4", 0, 0},
      {"2147483647", "2147483647", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // Calls the service directly because the check below searches the raw body, which the helper
    // does not return.
    const HttpReply reply =
        service_.answer(kXml, "\"\"", pesquisar_autorizacoes(kDemoCnpj, {}, c.asked));
    const ReplyView r = view_reply(reply.body);
    EXPECT_EQ(r["codigoRetorno"], "00P");
    EXPECT_EQ(r["numeroPagina"], c.page);
    EXPECT_EQ(r["quantidadePaginas"], "3");
    EXPECT_EQ(r["totalTransacoes"], std::to_string(numbers.size()));
    EXPECT_EQ(r["totalTransacoesPagina"], std::to_string(c.count));
    std::size_t listed = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const bool on_page = i >= c.first && i < c.first + c.count;
      // The brackets make the number match only as the whole text of an element. Without them a
      // number such as 12 would also be found inside 123.
      const bool found = reply.body.find(">" + numbers[i] + "<") != std::string::npos;
      EXPECT_EQ(found, on_page) << numbers[i];
      listed += found ? 1 : 0;
    }
    EXPECT_EQ(listed, c.count);
  }
}

TEST_F(HomologServiceTest, AnswersWhatItCannotReadWithAClientFault) {
  const std::string good = executar_solicitacao(valid_request());
  // A second service for the row marked strict, which expects a fault for a field left out; the
  // other rows go to the fixture's service.
  HomologService strict{Credentials{}, settings::kServiceNamespace, Reading::Strict};
  // Besides wrong types and headers, the rows hold input meant to exhaust a parser. In the entity
  // row, the first entity has 10 characters and each of the next eight repeats the one before ten
  // times, so a few hundred bytes would expand to 1,000,000,000 characters.
  const struct {
    const char* what;
    std::string_view content_type;
    // No value means that the header was not sent at all, which is a fault. An empty value is
    // accepted, as the last check of this test shows.
    std::optional<std::string_view> action;
    std::string body;
    std::string_view operation;  // named in the log and the journal; empty: none can be read
    std::string_view message;
    Reading reading = Reading::Lenient;
  } cases[] = {
      {"garbage", kXml, "\"\"", "\x01\x02garbage", "", "not well-formed XML"},
      {"wrong type", kXml, "\"\"",
       replaced(good, "xsi:type=\"xsd:double\">30<", "xsi:type=\"xsd:string\">30<"),
       "executarSolicitacao", "field <qtSolicitada> has xsi:type xsd:string; expected xsd:double"},
      {"missing field", kXml, "\"\"",
       replaced(good, "<sgUfCrm xsi:type=\"xsd:string\">MG</sgUfCrm>", ""), "executarSolicitacao",
       "field <sgUfCrm> is missing", Reading::Strict},
      {"entity expansion", kXml, "\"\"",
       "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
       "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
       "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
       "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
       "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
       "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i "
       "\"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
       "<l>&i;</l>",
       "", "not well-formed XML"},
      {"deep nesting", kXml, "\"\"",
       [] {
         std::string deep;
         // A parser that recurses once for each open element could run out of stack on this many.
         for (int i = 0; i < 100'000; ++i) deep += "<a>";
         return deep;
       }(),
       "", "not well-formed XML"},
      {"deep nesting inside a field", kXml, "\"\"",
       [&] {
         std::string deep;
         for (int i = 0; i < 300; ++i) deep += "<b>";
         // Here each tag is closed, so the refusal cannot come from a missing end tag, as it could
         // in the row above.
         for (int i = 0; i < 300; ++i) deep += "</b>";
         return replaced(good, ">12349<", ">" + deep + "<");
       }(),
       "", "not well-formed XML"},
      {"no SOAPAction", kXml, std::nullopt, good, "executarSolicitacao", "no SOAPAction"},
      {"plain text", "text/plain", "\"\"", good, "executarSolicitacao", "is not text/xml"},
      {"Latin-1", "text/xml; charset=ISO-8859-1", "\"\"", good, "executarSolicitacao",
       "is not text/xml in UTF-8"},
      {"an unknown operation", kXml, "\"\"",
       replaced(replaced(good, "executarSolicitacao", "executarTudo"), "/NS1:executarSolicitacao",
                "/NS1:executarTudo"),
       "", "No such operation 'executarTudo'"},
      {"a CNPJ that is no text", "text/plain", "\"\"",
       replaced(good, "<nuCnpj xsi:type=\"xsd:string\">", "<nuCnpj xsi:type=\"xsd:string\"><x/>"),
       "executarSolicitacao", "is not text/xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply =
        (c.reading == Reading::Strict ? strict : service_).answer(c.content_type, c.action, c.body);
    // SOAP 1.1 over HTTP sends a fault with status 500 even when the client is to blame; the fault
    // code tells whose error it is.
    EXPECT_EQ(reply.status, 500);
    const ReplyView r = view_reply(reply.body);
    EXPECT_EQ(r.response, "Fault");
    EXPECT_EQ(r.fault_code, "soapenv:Client");
    EXPECT_NE(r.fault_string.find(c.message), std::string::npos) << r.fault_string;
    // SOAP 1.1 clients tell a fault about the Body from one about a header
    // entry by its detail element.
    EXPECT_NE(reply.body.find("</faultstring><detail/></soapenv:Fault>"), std::string::npos)
        << reply.body;
    // The operation is expected even where the headers alone cause the fault, so the body has to
    // be read for its name in those cases too. An element inside the CNPJ must not disturb that or
    // replace the message about the content type.
    EXPECT_EQ(reply.operation, c.operation);
  }
  // The media type is compared without regard to case, and the charset may be left out. This also
  // shows that the service still answers a good request after all the bad ones.
  EXPECT_EQ(service_.answer("Text/XML", "", good).status, 200);
}

}  // namespace
}  // namespace quenlar::sim
