// What a run came to, as the value the window and the headless check read.
#include <gtest/gtest.h>

#include "run_fixture.h"
#include "service/soap_errors.h"

namespace quenlar::testing {
namespace {

using RunOutcomeTest = RunFixture;

// Indexed by phase number minus one.
constexpr std::string_view kOperations[] = {"executarSolicitacao", "confirmarAutorizacao",
                                            "confirmarRecebimento", "executarEstorno"};

// Phases one and two answer with codes other than 00S and 00A, so the test also shows that 01S and
// 42A count as approval and are recorded as received.
TEST_F(RunOutcomeTest, PassedRunHoldsEveryPhaseWithItsCode) {
  service->solicitacao = [] { return ScriptedService::autorizacao("01S", "A"); };
  service->confirmacao = [] { return ScriptedService::confirmacao_autorizacao("42A"); };
  form().BitBtn1Click();

  const RunOutcome& outcome = form().last_outcome();
  EXPECT_EQ(outcome.result, RunResult::Passed);
  // A passed run names no phase here; zero also stands for an error before phase one, so the
  // result must be read with it.
  EXPECT_EQ(outcome.phase, 0);
  ASSERT_EQ(outcome.phases.size(), 4u);
  const std::string codes[] = {"01S", "42A", "00R", "00E"};
  for (int i = 0; i < 4; ++i) {
    const PhaseOutcome& phase = outcome.phases[static_cast<std::size_t>(i)];
    EXPECT_EQ(phase.number, i + 1);
    EXPECT_EQ(phase.operation, kOperations[i]);
    EXPECT_EQ(phase.status, codes[i]);
    EXPECT_TRUE(phase.passed);
    EXPECT_EQ(phase.message, "");
    // The scripted service has no HTTP exchange.
    EXPECT_EQ(phase.http_status, std::nullopt);
  }
  EXPECT_GE(outcome.duration, outcome.phases[0].duration);
}

// One refusal: the phase that refuses, the code it answers with and the message the outcome must
// then hold.
struct RefusedCase {
  int phase;
  std::string code;
  std::string message;
};

TEST_F(RunOutcomeTest, RefusalNamesThePhaseItsCodeAndTheMessageShown) {
  // Phase one joins the error text and the medicine's own text, so "Recusada" and "EAN" become
  // "Recusada - EAN". The other phases use one text alone. Phase three refuses with an empty code,
  // which must still be recorded as a code.
  const RefusedCase cases[] = {
      {1, "99S", "Recusada - EAN"},
      {2, "00a", "Cupom recusado"},
      {3, "", "Recebimento recusado"},
      {4, "02E", "Estorno recusado"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.phase);
    // A new service for each case drops the earlier replies. Every phase gets a script, but only
    // the one matching c.phase answers with the refusing code.
    service = std::make_shared<ScriptedService>();
    service->solicitacao = [c] {
      auto reply = ScriptedService::autorizacao(c.phase == 1 ? c.code : "00S", "A");
      reply->descMensagemErro = "Recusada";
      reply->arrMedicamentoDTO[0]->inAutorizacaoMedicamento = "EAN";
      return reply;
    };
    service->confirmacao = [c] {
      auto reply = ScriptedService::confirmacao_autorizacao(c.phase == 2 ? c.code : "00A");
      reply->descMensagemErro = "Cupom recusado";
      return reply;
    };
    service->recebimento = [c] {
      auto reply = ScriptedService::confirmacao_recebimento(c.phase == 3 ? c.code : "00R");
      reply->mensagemRetorno = "Recebimento recusado";
      return reply;
    };
    service->estorno = [c] {
      auto reply = ScriptedService::confirmacao_estorno(c.phase == 4 ? c.code : "00E");
      reply->descMensagemErro = "Estorno recusado";
      return reply;
    };
    // A form of its own for each case, since form() would return the same one and carry its state
    // over.
    TFrmQuenlar form(view, deps());
    form.BitBtn1Click();

    const RunOutcome& outcome = form.last_outcome();
    EXPECT_EQ(outcome.result, RunResult::Refused);
    EXPECT_EQ(outcome.phase, c.phase);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    // The refused phase is the last entry: a refusal in phase two leaves two entries, and none for
    // phases three and four.
    ASSERT_EQ(outcome.phases.size(), static_cast<std::size_t>(c.phase));
    const PhaseOutcome& last = outcome.phases.back();
    EXPECT_FALSE(last.passed);
    EXPECT_EQ(last.status, c.code);
    EXPECT_EQ(last.message, c.message);
    EXPECT_EQ(last.operation, kOperations[c.phase - 1]);
  }
}

TEST_F(RunOutcomeTest, ErrorIsRecordedAndStillLeavesTheHandler) {
  // The return type is spelled out because a lambda that only throws would deduce void.
  service->confirmacao = []() -> std::shared_ptr<ConfirmacaoAutorizacaoDTO> {
    throw ESOAPHTTPException("Server unreachable");
  };
  EXPECT_THROW(form().BitBtn1Click(), ESOAPHTTPException);

  // form() returns the same object that threw, so the outcome can still be read after the
  // exception has left the handler.
  const RunOutcome& outcome = form().last_outcome();
  EXPECT_EQ(outcome.result, RunResult::Error);
  EXPECT_EQ(outcome.phase, 2);
  // The text as the error display shows it.
  EXPECT_EQ(outcome.message, "Server unreachable.");
  ASSERT_EQ(outcome.phases.size(), 2u);
  EXPECT_TRUE(outcome.phases[0].passed);
  EXPECT_FALSE(outcome.phases[1].passed);
  // No answer arrived, so there is no status at all, unlike the empty code of a refusal.
  EXPECT_EQ(outcome.phases[1].status, std::nullopt);
  EXPECT_EQ(outcome.phases[1].message, "Server unreachable.");
}

TEST_F(RunOutcomeTest, ErrorBeforeTheFirstPhaseHasNoPhase) {
  FormDeps d = deps();
  // The parent folder does not exist, so saving the fields fails before any phase starts.
  d.ini_path = (std::filesystem::path(d.ini_path) / "missing-folder" / "Quenlar.ini").string();
  TFrmQuenlar form(view, std::move(d));
  EXPECT_ANY_THROW(form.BitBtn1Click());
  EXPECT_EQ(form.last_outcome().result, RunResult::Error);
  EXPECT_EQ(form.last_outcome().phase, 0);
  EXPECT_TRUE(form.last_outcome().phases.empty());
  EXPECT_NE(form.last_outcome().message, "");
}

TEST_F(RunOutcomeTest, CloseDuringACountdownIsACancelledRun) {
  // The first sleep belongs to the countdown after phase one, so the passed phase one is the only
  // entry left.
  view.on_sleep = [this] { form().request_close(); };
  form().BitBtn1Click();
  EXPECT_EQ(form().last_outcome().result, RunResult::Cancelled);
  EXPECT_EQ(form().last_outcome().phases.size(), 1u);
}

}  // namespace
}  // namespace quenlar::testing
