// What each phase sends, how it judges the reply and what it keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "run_fixture.h"
#include "service/soap_errors.h"

namespace quenlar::testing {
namespace {

using PhaseArguments = RunFixture;

// One click runs all four phases, and each must reach the service exactly once. "AUT-77" exists
// only in the scripted phase 1 reply, so finding it in the three later requests proves that it
// travelled through the run state.
TEST_F(PhaseArguments, RunSendsTheFieldsTheStateAndTheFixedValues) {
  service->solicitacao = [] { return ScriptedService::autorizacao("00S", "AUT-77"); };
  form().BitBtn1Click();
  const RunState& state = form().run_state();

  ASSERT_EQ(service->solicitacoes.size(), 1u);
  const auto& s = service->solicitacoes[0];
  EXPECT_EQ(s.in1.usuarioFarmacia, "farmacia1");
  EXPECT_EQ(s.in1.senhaFarmacia, "s3nh@ Farm");
  EXPECT_EQ(s.in1.usuarioVendedor, "12345678909");
  EXPECT_EQ(s.in1.senhaVendedor, "vend;123");
  // The request and receipt numbers are compared with the run state, not with literals, so the
  // test holds whatever numbers the run uses.
  EXPECT_EQ(s.in0.coSolicitacaoFarmacia, std::to_string(state.NumSolicitacao));
  EXPECT_EQ(s.in0.nuCnpj, "12345678000195");
  EXPECT_EQ(s.in0.nuCpf, "55555555393");
  EXPECT_EQ(s.in0.nuCrm, "12349");
  EXPECT_EQ(s.in0.sgUfCrm, "MG");
  EXPECT_EQ(s.in0.dnaEstacao, "DNA-123");
  // The first 23 characters run from the year to the milliseconds; whatever follows them is left
  // unchecked. Without the check box the time is midnight.
  EXPECT_EQ(s.date_text.substr(0, 23), "2021-11-09T00:00:00.000");
  ASSERT_EQ(s.medicines.size(), 1u);
  EXPECT_EQ(s.medicines[0].coCodigoBarra, "7899095201484");
  EXPECT_EQ(s.medicines[0].qtSolicitada, 30.0);
  EXPECT_EQ(s.medicines[0].vlPrecoVenda, 0.99);
  EXPECT_EQ(s.medicines[0].qtPrescrita, 1.0);
  // Nothing is authorised yet in phase 1, so the granted quantity goes out as zero and the
  // indicator as empty text.
  EXPECT_EQ(s.medicines[0].qtAutorizada, 0.0);
  EXPECT_EQ(s.medicines[0].inAutorizacaoMedicamento, "");

  ASSERT_EQ(dna_calls.size(), 1u);
  EXPECT_EQ(dna_calls[0].cnpj, "12345678000195");
  EXPECT_EQ(dna_calls[0].cpf, "55555555393");
  EXPECT_EQ(dna_calls[0].crm, "12349");
  EXPECT_EQ(dna_calls[0].uf, "MG");
  EXPECT_EQ(dna_calls[0].date, "09/11/2021");

  ASSERT_EQ(service->confirmacoes.size(), 1u);
  const auto& c = service->confirmacoes[0];
  EXPECT_EQ(c.in1.usuarioVendedor, "12345678909");
  EXPECT_EQ(c.in0.coSolicitacaoFarmacia, std::to_string(state.NumSolicitacao));
  EXPECT_EQ(c.in0.nuAutorizacao, "AUT-77");
  EXPECT_EQ(c.in0.nuCupomFiscal, std::to_string(state.NumCupomFiscal));
  EXPECT_EQ(c.in0.descMensagem, "");

  ASSERT_EQ(service->recebimentos.size(), 1u);
  const auto& r = service->recebimentos[0];
  EXPECT_EQ(r.in1.senhaFarmacia, "s3nh@ Farm");
  EXPECT_EQ(r.in0.nuAutorizacao, "AUT-77");
  EXPECT_EQ(r.in0.nuCupomFiscal, std::to_string(state.NumCupomFiscal));
  ASSERT_EQ(r.medicines.size(), 1u);
  EXPECT_EQ(r.medicines[0].coCodigoBarra, "7899095201484");
  // Phase 3 reports what was granted and leaves the requested quantity at zero, unlike phase 1,
  // which sends 30.
  EXPECT_EQ(r.medicines[0].qtSolicitada, 0.0);

  ASSERT_EQ(service->estornos.size(), 1u);
  const auto& e = service->estornos[0];
  EXPECT_EQ(e.in1.usuarioFarmacia, "farmacia1");
  EXPECT_EQ(e.in0.nuAutorizacao, "AUT-77");
  EXPECT_EQ(e.in0.nuCnpj, "12345678000195");
  ASSERT_EQ(e.medicines.size(), 1u);
  EXPECT_EQ(e.medicines[0].coCodigoBarra, "7899095201484");
  // The whole quantity requested in phase 1 is returned, and here the authorised quantity stays
  // zero.
  EXPECT_EQ(e.medicines[0].qtDevolvida, 30.0);
  EXPECT_EQ(e.medicines[0].qtAutorizada, 0.0);
}

// Each later phase has to read the form's fields again when it starts, not reuse what phase 1
// read. The edits are made from the sleep callback, the point where the test can act in the middle
// of a run.
TEST_F(PhaseArguments, FieldsEditedDuringACountdownAreTheOnesSent) {
  // Counts sleeps over the whole run, not per countdown. The numbers 3 and 15 below depend on how
  // many sleeps a countdown makes, so a change to that length moves the edits to another phase.
  int sleeps = 0;
  view.on_sleep = [&] {
    ++sleeps;
    if (sleeps == 3) {  // first countdown
      view.texts[Control::EdtLoginFarma] = "outra";
      view.texts[Control::EdtCPFVendedor] = "987.654.321-00";
      view.texts[Control::EdtSenhaVendedor] = "nova";
    }
    if (sleeps == 15) view.texts[Control::EdtCNPJ] = "  .   .   /    -  ";  // third countdown
  };
  form().BitBtn1Click();

  ASSERT_EQ(service->estornos.size(), 1u);
  // Phase 1 was sent before the first edit, so it still carries the original login and CNPJ.
  EXPECT_EQ(service->solicitacoes[0].in1.usuarioFarmacia, "farmacia1");
  EXPECT_EQ(service->solicitacoes[0].in0.nuCnpj, "12345678000195");
  for (const auto& user :
       {service->confirmacoes[0].in1, service->recebimentos[0].in1, service->estornos[0].in1}) {
    EXPECT_EQ(user.usuarioFarmacia, "outra");
    EXPECT_EQ(user.usuarioVendedor, "98765432100");
    EXPECT_EQ(user.senhaVendedor, "nova");
    // This field is never edited, so its old value shows that the phases pick up changes without
    // losing the rest.
    EXPECT_EQ(user.senhaFarmacia, "s3nh@ Farm");
  }
  // Phase 4 reads the CNPJ field when it starts; a field without digits sends nothing.
  EXPECT_EQ(service->estornos[0].in0.nuCnpj, "");
}

// The numbers must go out without padding or group separators: 7 is "7" and 9998 is "9998". Zero
// and a negative number are sent like any other.
TEST_F(PhaseArguments, NumbersGoAsPlainDecimalText) {
  struct Case {
    std::int32_t number;
    const char* text;
  } cases[] = {{7, "7"}, {0, "0"}, {9998, "9998"}, {-12, "-12"}};
  for (const Case& c : cases) {
    // The same number is passed as request number and as receipt number, so one call covers both
    // conversions. The recorded calls pile up over the loop, which is why the checks look at
    // back().
    form().Autorizacao("l", "s", "v", "sv", c.number, "A", c.number);
    form().ConfirmaRecebimento("l", "s", "v", "sv", "A", c.number);
    EXPECT_EQ(service->confirmacoes.back().in0.coSolicitacaoFarmacia, c.text);
    EXPECT_EQ(service->confirmacoes.back().in0.nuCupomFiscal, c.text);
    EXPECT_EQ(service->recebimentos.back().in0.nuCupomFiscal, c.text);
  }
  form().PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 11, 9}, 7, "1", "2", "3", "MG");
  EXPECT_EQ(service->solicitacoes.back().in0.coSolicitacaoFarmacia, "7");
}

// The date comes from the argument and only the time from the clock: 2021-11-09 and a clock at
// 2030-01-01 14:30:15.123 give 2021-11-09T14:30:15.123. The year 2030 would show up at once if the
// clock's date leaked in.
TEST_F(PhaseArguments, CheckBoxAddsTheTimeOfDayReadDuringPhaseOne) {
  int clock_reads = 0;
  FormDeps d = deps();
  d.now = [&] {
    ++clock_reads;
    return LocalDateTime{2030, 1, 1, 14, 30, 15, 123};
  };
  // The replaced clock is handed over when the form is built, so this test makes its own form
  // instead of using the fixture's.
  TFrmQuenlar checked_form(view, d);
  view.checks[Control::CheckBox1] = true;

  checked_form.PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 11, 9}, 1, "1", "2", "3",
                                             "MG");
  // A single read keeps the hour, minute, second and millisecond from the same instant.
  EXPECT_EQ(clock_reads, 1);
  EXPECT_EQ(service->solicitacoes.back().date_text.substr(0, 23), "2021-11-09T14:30:15.123");
  // The station DNA takes the date alone.
  EXPECT_EQ(dna_calls.back().date, "09/11/2021");
}

// In Berlin the clocks went from 02:00 straight to 03:00 on 28 March 2021, so 02:30 never existed
// there and cannot be turned into a point in time. The error must come before the station DNA is
// computed, as the empty dna_calls shows.
TEST_F(PhaseArguments, SkippedLocalTimeFailsBeforeAnythingIsSent) {
  ScopedZone zone("Europe/Berlin");
  FormDeps d = deps();
  d.now = [] { return LocalDateTime{2021, 3, 28, 2, 30, 0, 0}; };
  TFrmQuenlar checked_form(view, d);
  view.checks[Control::CheckBox1] = true;

  EXPECT_THROW(checked_form.PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 3, 28}, 1,
                                                          "1", "2", "3", "MG"),
               EDateTimeException);
  EXPECT_TRUE(service->solicitacoes.empty());
  EXPECT_TRUE(dna_calls.empty());
}

// The date text of the station DNA follows the regional date separator.
struct DateCase {
  const char* locale;
  const char* text;
};

class RegionalDate : public RunFixture, public ::testing::WithParamInterface<DateCase> {};

TEST_P(RegionalDate, DateTextUsesTheLocaleSeparator) {
  // The variable has to be set before the phase formats the date. Only the separator follows the
  // locale: en_US still expects 09/11/2021 for 9 November, with the day first.
  ScopedEnv locale("LC_ALL", GetParam().locale);
  form().PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 11, 9}, 1, "1", "2", "3", "MG");
  ASSERT_EQ(dna_calls.size(), 1u);
  EXPECT_EQ(dna_calls[0].date, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Locales, RegionalDate,
                         ::testing::Values(DateCase{"de_DE.UTF-8", "09.11.2021"},
                                           DateCase{"pt_BR.UTF-8", "09/11/2021"},
                                           DateCase{"en_US.UTF-8", "09/11/2021"},
                                           DateCase{"C", "09/11/2021"}));

// Verdicts: status codes compared as whole texts, case included.
struct VerdictCase {
  int phase;
  const char* code;
  bool passes;
};

class Verdict : public RunFixture, public ::testing::WithParamInterface<VerdictCase> {};

// Calls each phase directly, without the countdowns of a full run, so any event in the view comes
// from the verdict itself.
TEST_P(Verdict, AcceptsOnlyTheExactCodes) {
  const VerdictCase& c = GetParam();
  // The reply callbacks capture this string by reference, so it has to outlive the phase call made
  // in the switch.
  const std::string code = c.code;
  bool passed = false;
  switch (c.phase) {
    case 1:
      service->solicitacao = [&] { return ScriptedService::autorizacao(code, "A"); };
      passed = form().PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 11, 9}, 1, "1", "2",
                                                    "3", "MG");
      break;
    case 2:
      service->confirmacao = [&] { return ScriptedService::confirmacao_autorizacao(code); };
      passed = form().Autorizacao("l", "s", "v", "sv", 1, "A", 2);
      break;
    case 3:
      service->recebimento = [&] { return ScriptedService::confirmacao_recebimento(code); };
      passed = form().ConfirmaRecebimento("l", "s", "v", "sv", "A", 2);
      break;
    case 4:
      service->estorno = [&] { return ScriptedService::confirmacao_estorno(code); };
      passed = form().ExtornoFarmaciaPopular("l", "s", "v", "sv");
      break;
  }
  EXPECT_EQ(passed, c.passes);
  EXPECT_EQ(view.events.size(), c.passes ? 0u : 1u);  // a refusal shows one message box
}

// The accepted codes differ by phase: 00S and 01S, then 00A and 42A, then 00R alone, then 00E and
// 01E. The refused ones are mostly near misses, such as a changed case or an extra blank, which
// would pass if the text were trimmed or folded before comparing.
INSTANTIATE_TEST_SUITE_P(
    Codes, Verdict,
    ::testing::Values(
        VerdictCase{1, "00S", true}, VerdictCase{1, "01S", true}, VerdictCase{1, "01s", false},
        VerdictCase{1, " 00S", false}, VerdictCase{1, "00S ", false}, VerdictCase{1, "", false},
        VerdictCase{1, "02S", false}, VerdictCase{2, "00A", true}, VerdictCase{2, "42A", true},
        VerdictCase{2, "42B", false}, VerdictCase{2, "00a", false}, VerdictCase{3, "00R", true},
        VerdictCase{3, "01R", false}, VerdictCase{3, "00r", false}, VerdictCase{4, "00E", true},
        VerdictCase{4, "01E", true}, VerdictCase{4, "02E", false}, VerdictCase{4, "", false}));

// Refusal messages.
using Refusal = RunFixture;

// The separator " - " is always written, even when one side is empty, so an empty description
// gives " - R2" and an empty indicator "X - ".
TEST_F(Refusal, PhaseOneJoinsTheMessageAndTheMedicineIndicator) {
  struct Case {
    const char* desc;
    const char* indicator;
    const char* shown;
  } cases[] = {
      {"CPF bloqueado", "R1", "CPF bloqueado - R1"}, {"", "R2", " - R2"}, {"X", "", "X - "}};
  for (const Case& c : cases) {
    service->solicitacao = [&] {
      // "10S" is not an accepted code, which forces the refusal whatever the two texts hold.
      auto reply = ScriptedService::autorizacao("10S", "A");
      reply->descMensagemErro = c.desc;
      reply->arrMedicamentoDTO[0]->inAutorizacaoMedicamento = c.indicator;
      return reply;
    };
    // The view is shared by all cases; without clearing it, the second case would also see the
    // first one's box.
    view.events.clear();
    EXPECT_FALSE(form().PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 11, 9}, 1, "1",
                                                      "2", "3", "MG"));
    EXPECT_EQ(view.shown(), std::vector<std::string>{std::string("[box] ") + c.shown});
  }
}

// Phase 3 takes its text from mensagemRetorno, while phases 2 and 4 use descMensagemErro. The
// fields filled with "ignored" are decoys that must not appear in a box.
TEST_F(Refusal, LaterPhasesShowTheirOwnMessageField) {
  auto confirmacao = ScriptedService::confirmacao_autorizacao("01A");
  confirmacao->descMensagemErro = "desc A";
  confirmacao->noPessoa = "ignored";
  service->confirmacao = [&] { return confirmacao; };
  auto recebimento = ScriptedService::confirmacao_recebimento("01R");
  recebimento->mensagemRetorno = "mensagem R";
  service->recebimento = [&] { return recebimento; };
  auto estorno = ScriptedService::confirmacao_estorno("09E");
  estorno->descMensagemErro = "desc E";
  estorno->nuEstorno = "ignored";
  service->estorno = [&] { return estorno; };

  EXPECT_FALSE(form().Autorizacao("l", "s", "v", "sv", 1, "A", 2));
  EXPECT_FALSE(form().ConfirmaRecebimento("l", "s", "v", "sv", "A", 2));
  EXPECT_FALSE(form().ExtornoFarmaciaPopular("l", "s", "v", "sv"));
  EXPECT_EQ(view.shown(),
            (std::vector<std::string>{"[box] desc A", "[box] mensagem R", "[box] desc E"}));
}

// The run state that phase 1 writes and phase 3 sends back.
using GrantedValues = RunFixture;

TEST_F(GrantedValues, GoBackInPhaseThreeAsFixedPointValues) {
  service->solicitacao = [] {
    return ScriptedService::autorizacao("01S", "N1", 30, 0.03125, 0.09375);
  };
  form().BitBtn1Click();

  EXPECT_EQ(form().run_state().NumAutorizacao, "N1");
  EXPECT_EQ(form().run_state().quantautorizada, 300000);
  EXPECT_EQ(form().run_state().valorsubsidiadopaciente, 312);
  EXPECT_EQ(form().run_state().valorsubsidiadogoverno, 938);
  ASSERT_EQ(service->recebimentos.size(), 1u);
  const MedicamentoDTO& sent = service->recebimentos[0].medicines[0];
  EXPECT_EQ(sent.qtAutorizada, 30.0);
  // Phase 3 divides the stored integer again, so it sends the rounded 0.0312 and not the 0.03125
  // of the reply.
  EXPECT_EQ(sent.vlPrecoSubsidiadoPaciente, 0.0312);
  EXPECT_EQ(sent.vlPrecoSubsidiadoMS, 0.0938);
}

// The verdict has to come before anything is stored. The refused reply brings N2 with 5, 6 and 7,
// and none of these may replace the N1 values, which phases 2 to 4 would otherwise send on.
TEST_F(GrantedValues, RefusalKeepsThoseOfAnEarlierRun) {
  service->solicitacao = [] { return ScriptedService::autorizacao("00S", "N1", 2, 3, 4); };
  ASSERT_TRUE(form().PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 11, 9}, 1, "1", "2",
                                                   "3", "MG"));
  service->solicitacao = [] { return ScriptedService::autorizacao("99S", "N2", 5, 6, 7); };
  ASSERT_FALSE(form().PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 11, 9}, 1, "1", "2",
                                                    "3", "MG"));

  const RunState& state = form().run_state();
  EXPECT_EQ(state.NumAutorizacao, "N1");
  EXPECT_EQ(state.quantautorizada, 20000);
  EXPECT_EQ(state.valorsubsidiadopaciente, 30000);
  EXPECT_EQ(state.valorsubsidiadogoverno, 40000);
}

// Values are stored one by one, in the order number, quantity, patient share, government share.
// NaN in the third has no fixed-point form and throws, so the first two are already replaced and
// the last two keep their initial zero. Reordering the assignments would change what is left after
// the error.
TEST_F(GrantedValues, ValueThatCannotBeConvertedStopsAfterWhatWasStored) {
  service->solicitacao = [] {
    return ScriptedService::autorizacao("00S", "N3", 2, std::numeric_limits<double>::quiet_NaN(),
                                        4);
  };
  EXPECT_THROW(form().PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 11, 9}, 1, "1", "2",
                                                    "3", "MG"),
               EInvalidOp);
  const RunState& state = form().run_state();
  EXPECT_EQ(state.NumAutorizacao, "N3");
  EXPECT_EQ(state.quantautorizada, 20000);
  EXPECT_EQ(state.valorsubsidiadopaciente, 0);
  EXPECT_EQ(state.valorsubsidiadogoverno, 0);
}

// Replies the phases cannot read fail with an error, before anything is stored.
using IncompleteReply = RunFixture;

// Covers an empty medicine list, a null first medicine and no reply at all. One form handles all
// four replies, so the checks after the loop show that none of them stored anything.
TEST_F(IncompleteReply, PhaseOneWithoutAFirstMedicine) {
  const std::function<std::shared_ptr<AutorizacaoDTO>()> replies[] = {
      [] {
        auto reply = ScriptedService::autorizacao("00S", "N9");
        reply->arrMedicamentoDTO.clear();
        return reply;
      },
      [] {
        // A refused reply fails too, because the refusal text needs the indicator of the first
        // medicine.
        auto reply = ScriptedService::autorizacao("99S", "N9");
        reply->arrMedicamentoDTO.clear();
        return reply;
      },
      [] {
        auto reply = ScriptedService::autorizacao("00S", "N9");
        // Here the list has one element and that element is null, so a check of the size alone
        // would let it through.
        reply->arrMedicamentoDTO[0] = nullptr;
        return reply;
      },
      [] { return std::shared_ptr<AutorizacaoDTO>(); },
  };
  for (const auto& reply : replies) {
    service->solicitacao = reply;
    EXPECT_THROW(form().PreAutorizacaoFarmaciaPopular("l", "s", "v", "sv", {2021, 11, 9}, 1, "1",
                                                      "2", "3", "MG"),
                 ESOAPError);
  }
  EXPECT_EQ(form().run_state().NumAutorizacao, "");
  EXPECT_EQ(form().run_state().quantautorizada, 0);
  EXPECT_TRUE(view.events.empty());
}

// A missing reply is an error, not a refusal: the phase throws instead of returning false, and
// shows no box of its own.
TEST_F(IncompleteReply, LaterPhasesWithoutAReplyObject) {
  service->confirmacao = [] { return nullptr; };
  service->recebimento = [] { return nullptr; };
  service->estorno = [] { return nullptr; };
  EXPECT_THROW(form().Autorizacao("l", "s", "v", "sv", 1, "A", 2), ESOAPError);
  EXPECT_THROW(form().ConfirmaRecebimento("l", "s", "v", "sv", "A", 2), ESOAPError);
  EXPECT_THROW(form().ExtornoFarmaciaPopular("l", "s", "v", "sv"), ESOAPError);
  EXPECT_TRUE(view.events.empty());
}

}  // namespace
}  // namespace quenlar::testing
