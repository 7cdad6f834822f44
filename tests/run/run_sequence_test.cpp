// The run as the operator sees it: status texts, message boxes, countdowns,
// where it stops, and what a click or a close during a run does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/secret_mask.h"
#include "console/error_text.h"
#include "run_fixture.h"
#include "service/soap_errors.h"
#include "store/password_protect.h"
#include "store/saved_fields.h"

namespace quenlar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Texts = std::vector<std::string>;

// Appends the lists in the order given, so an expected run can be written as single texts mixed
// with whole countdowns.
Texts join(std::initializer_list<Texts> parts) {
  Texts out;
  for (const Texts& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using RunSequence = RunFixture;

TEST_F(RunSequence, PassingRunShowsEveryStepThenTheMessageAndCloses) {
  // The window's close event asks the form; by then the run is over.
  bool running_at_close = true;
  // The lambda writes to a local of this test, which is fine as long as the view closes only while
  // the test body runs. Its request_close must add nothing: the full comparison below would show a
  // second "[close]".
  view.on_close = [&] {
    running_at_close = form().running();
    form().request_close();
  };
  form().BitBtn1Click();

  EXPECT_EQ(view.shown(),
            join({{"Enviando Solicitação", "Solicitação Aprovada"},
                  countdown_texts(),
                  {"Autorização Aprovada"},
                  countdown_texts(),
                  {"Confirmação da Autorização Aprovada"},
                  countdown_texts(),
                  {"Extorno Aprovado", "[box] Teste realizado com sucesso!!!", "[close]"}}));
  // The form asks for a new client in each of the four phases.
  EXPECT_EQ(clients, 4);
  EXPECT_FALSE(running_at_close);
}

TEST_F(RunSequence, EveryStatusLetsEventsThroughAndEachCountdownSecondSleepsOnce) {
  form().BitBtn1Click();

  int sleeps = 0;
  for (std::size_t i = 0; i < view.events.size(); ++i) {
    const ViewEvent& e = view.events[i];
    if (e.kind == ViewEvent::Status) {
      // A status can never be the last event, and this check also keeps the next line inside the
      // vector.
      ASSERT_LT(i + 1, view.events.size());
      EXPECT_EQ(view.events[i + 1].kind, ViewEvent::Pump) << "after " << e.text;
    }
    if (e.kind == ViewEvent::Sleep) {
      ++sleeps;
      EXPECT_EQ(e.text, "1000");
      // The sleep follows a countdown text and its pump; nothing is let through during it.
      ASSERT_GE(i, 2u);
      EXPECT_EQ(view.events[i - 1].kind, ViewEvent::Pump);
      // rfind with position 0 only matches at the start, so this is a prefix test.
      EXPECT_EQ(view.events[i - 2].text.rfind("Aguardando ", 0), 0u);
    }
  }
  // Three countdowns lie between four phases, and each sleeps once for every text from 5 down to
  // 0: 3 * 6 = 18. The text with 0 is followed by a sleep too.
  EXPECT_EQ(sleeps, 18);
}

TEST_F(RunSequence, CountdownLengthFollowsTheSetting) {
  FormDeps d = deps();
  // The first number shown is the setting minus one, so 2 gives the texts 1 and 0, and two sleeps.
  d.countdown_seconds = 2;
  TFrmQuenlar short_form(view, d);
  short_form.BitBtn1Click();

  const Texts shown = view.shown();
  ASSERT_GE(shown.size(), 4u);
  // Entries 0 and 1 are the sending and approval texts of phase one, so the countdown starts at
  // entry 2.
  EXPECT_EQ(shown[2], "Aguardando 1 segundos para a próxima fase...");
  EXPECT_EQ(shown[3], "Aguardando 0 segundos para a próxima fase...");
  EXPECT_EQ(shown[4], "Autorização Aprovada");
}

// The refusing phase and what must be shown from that refusal on; the texts before it are built by
// the test.
struct RefusalCase {
  int phase;
  Texts expected_tail;  // after the countdowns of the phases that passed
};

class RunRefusal : public RunFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RunRefusal, ShowsTheServiceMessageThenTheFailureTextAndStops) {
  const RefusalCase& c = GetParam();
  // Phase one refuses by default. The line after this block replaces the script with an approval
  // when a later phase is the one to refuse.
  service->solicitacao = [] {
    auto reply = ScriptedService::autorizacao("99S", "");
    reply->descMensagemErro = "Recusada";
    reply->arrMedicamentoDTO[0]->inAutorizacaoMedicamento = "EAN";
    return reply;
  };
  if (c.phase > 1) service->solicitacao = [] { return ScriptedService::autorizacao("00S", "A"); };
  if (c.phase == 2) {
    service->confirmacao = [] {
      auto reply = ScriptedService::confirmacao_autorizacao("99A");
      reply->descMensagemErro = "Cupom recusado";
      return reply;
    };
  }
  if (c.phase == 3) {
    service->recebimento = [] {
      auto reply = ScriptedService::confirmacao_recebimento("99R");
      reply->mensagemRetorno = "Recebimento recusado";
      return reply;
    };
  }
  if (c.phase == 4) {
    service->estorno = [] {
      auto reply = ScriptedService::confirmacao_estorno("99E");
      reply->descMensagemErro = "Estorno recusado";
      return reply;
    };
  }

  form().BitBtn1Click();

  const Texts passed[] = {
      {"Solicitação Aprovada"}, {"Autorização Aprovada"}, {"Confirmação da Autorização Aprovada"}};
  Texts expected{"Enviando Solicitação"};
  // Adds the approval text and countdown of each phase before the refusing one. For phase three
  // the loop runs with p = 1 and 2, giving two approvals and two countdowns before the tail.
  for (int p = 1; p < c.phase; ++p) expected = join({expected, passed[p - 1], countdown_texts()});
  expected = join({expected, c.expected_tail});
  EXPECT_EQ(view.shown(), expected);
  EXPECT_FALSE(form().running());
  // One client for each phase reached, so a refusal in phase two leaves the count at 2 and proves
  // that phase three never began.
  EXPECT_EQ(clients, c.phase);
}

INSTANTIATE_TEST_SUITE_P(
    EachPhase, RunRefusal,
    ::testing::Values(RefusalCase{1, {"[box] Recusada - EAN", "Solicitação Reprovada"}},
                      RefusalCase{2, {"[box] Cupom recusado", "Autorização Reprovada"}},
                      RefusalCase{
                          3, {"[box] Recebimento recusado", "Falha na Confirmação da Autorização"}},
                      RefusalCase{4, {"[box] Estorno recusado", "Falha no Extorno"}}));

class RunError : public RunFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RunError, LeavesTheHandlerAndTheStatusKeepsItsLastText) {
  const int phase = GetParam();
  // Returning nullptr_t lets one lambda serve all four scripts, since a null pointer converts to
  // each reply type. The value is never produced, because the body throws first.
  const auto fail = []() -> std::nullptr_t { throw ESOAPHTTPException("Server unreachable"); };
  if (phase == 1) service->solicitacao = [&] { return fail(); };
  if (phase == 2) service->confirmacao = [&] { return fail(); };
  if (phase == 3) service->recebimento = [&] { return fail(); };
  if (phase == 4) service->estorno = [&] { return fail(); };

  EXPECT_THROW(form().BitBtn1Click(), ESOAPHTTPException);

  // Phase one fails right after the sending text. Later phases set no text before their call, so
  // the last countdown text, the one with 0, is still showing.
  EXPECT_EQ(view.last_status(),
            phase == 1 ? "Enviando Solicitação" : "Aguardando 0 segundos para a próxima fase...");
  // An error shows no message box and does not close the view; showing it is left to whoever
  // catches the exception.
  for (const ViewEvent& e : view.events) {
    EXPECT_NE(e.kind, ViewEvent::Message);
    EXPECT_NE(e.kind, ViewEvent::Close);
  }
  EXPECT_FALSE(form().running());

  // The window stays usable: the next click runs again.
  service->solicitacao = [] { return ScriptedService::autorizacao("99S", ""); };
  view.events.clear();
  form().BitBtn1Click();
  EXPECT_EQ(view.last_status(), "Solicitação Reprovada");
}

INSTANTIATE_TEST_SUITE_P(EachPhase, RunError, ::testing::Values(1, 2, 3, 4));

TEST_F(RunSequence, ErrorReachesTheDisplayThroughRunHandler) {
  service->solicitacao = []() -> std::shared_ptr<AutorizacaoDTO> {
    throw ERemotableException("Usuario invalido");
  };
  // run_handler returns false when the handler threw. It shows the exception's text with a full
  // stop added, so "Usuario invalido" becomes "Usuario invalido."
  EXPECT_FALSE(run_handler(view, [&] { form().BitBtn1Click(); }));
  EXPECT_EQ(view.shown(), (Texts{"Enviando Solicitação", "[error] Usuario invalido."}));
}

// What the service sends may repeat a password; the run's own texts never do.
// A password the service echoes is masked in the message box and the error
// display, or the service's text is withheld whole when the password is short;
// the status texts stay as they are, whatever the password.
TEST_F(RunSequence, APasswordTheServiceEchoesIsMaskedThereAlone) {
  const std::string withheld(kWithheld);
  struct Case {
    std::string password;
    std::string refusal;  // as the box shows "Senha <password> recusada - Medicamento"
    std::string fault;    // as the error display shows "Falha: <password>"
  };
  // The two parts of the box are judged separately. "Medicamento" contains the password "c", so it
  // is withheld as well, but it contains none of the other passwords and stays readable. Only the
  // last password is masked in place, leaving the words around it.
  const Case cases[] = {
      {"c", withheld + " - " + withheld, withheld + "."},
      {"ç", withheld + " - Medicamento", withheld + "."},
      {"a b", withheld + " - Medicamento", withheld + "."},
      {"&<>", withheld + " - Medicamento", withheld + "."},
      {"S3nh@&<1", "Senha ******** recusada - Medicamento", "Falha: ********."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    // The same form serves every case, so the changed password reaches it through the view when
    // the button is clicked.
    view.texts[Control::EdtSenhaVendedor] = c.password;
    view.events.clear();
    service->solicitacao = [&c] {
      auto reply = ScriptedService::autorizacao("99S", "");
      reply->descMensagemErro = "Senha " + c.password + " recusada";
      reply->arrMedicamentoDTO.front()->inAutorizacaoMedicamento = "Medicamento";
      return reply;
    };
    form().BitBtn1Click();
    // Both status texts contain "c" and "ç", which are passwords in the first two cases, and still
    // have to appear unchanged.
    EXPECT_EQ(view.shown(),
              (Texts{"Enviando Solicitação", "[box] " + c.refusal, "Solicitação Reprovada"}));

    // Second half of the case: the same password arrives in an exception instead of a reply.
    // Clearing the events leaves only this click to compare.
    view.events.clear();
    service->solicitacao = [&c]() -> std::shared_ptr<AutorizacaoDTO> {
      throw ERemotableException(MixedText::outside("Falha: " + c.password));
    };
    EXPECT_FALSE(run_handler(view, [&] { form().BitBtn1Click(); }));
    EXPECT_EQ(view.shown(), (Texts{"Enviando Solicitação", "[error] " + c.fault}));
    // The stored message keeps the password, and plain() returns it unmasked. Masking happens on
    // the way to the display, so code that prints an outcome must not take plain() for the text
    // shown.
    EXPECT_EQ(form().last_outcome().message.plain(), "Falha: " + c.password + ".");
  }
}

// Clicks and closes arrive while the run lets events through.

TEST_F(RunSequence, ClickDuringARunIsIgnored) {
  // The limit of three keeps the test finite: were a click accepted during a run, it would pump
  // and click again from inside itself.
  int clicks = 0;
  view.on_pump = [&] {
    if (clicks++ < 3) form().BitBtn1Click();
  };
  form().BitBtn1Click();

  // One request in the first phase and one in the last show that the outer run finished and no
  // inner run reached the service.
  EXPECT_EQ(service->solicitacoes.size(), 1u);
  EXPECT_EQ(service->estornos.size(), 1u);
  EXPECT_EQ(view.shown().back(), "[close]");
}

TEST_F(RunSequence, CloseDuringACountdownEndsTheRunWithoutAnotherPhase) {
  bool running_at_close = true;
  view.on_close = [&] { running_at_close = form().running(); };
  int sleeps = 0;
  view.on_sleep = [&] {
    // The first sleep follows the text with 5 and the second the text with 4. A close requested in
    // the second therefore ends the run before the text with 3.
    if (++sleeps == 2) form().request_close();
  };
  form().BitBtn1Click();

  EXPECT_EQ(view.shown(), (Texts{"Enviando Solicitação", "Solicitação Aprovada",
                                 "Aguardando 5 segundos para a próxima fase...",
                                 "Aguardando 4 segundos para a próxima fase...", "[close]"}));
  EXPECT_TRUE(service->confirmacoes.empty());
  // The run must already count as over when the view closes, or the window's close event would
  // find it still running.
  EXPECT_FALSE(running_at_close);
}

TEST_F(RunSequence, CloseBeforePhaseOneStartsNoPhase) {
  // The first pump follows the sending text, before the service is called, so the request arrives
  // while phase one can still be skipped.
  view.on_pump = [&] { form().request_close(); };
  form().BitBtn1Click();

  EXPECT_EQ(view.shown(), (Texts{"Enviando Solicitação", "[close]"}));
  EXPECT_TRUE(service->solicitacoes.empty());
}

TEST_F(RunSequence, CloseAfterARefusalStillCloses) {
  service->solicitacao = [] { return ScriptedService::autorizacao("99S", ""); };
  // The pump after the refusal text is still part of the run. A close requested there must be
  // carried out although no phase is left to stop.
  view.on_pump = [&] {
    if (view.last_status() == "Solicitação Reprovada") form().request_close();
  };
  form().BitBtn1Click();
  EXPECT_EQ(view.shown().back(), "[close]");
}

TEST_F(RunSequence, CloseOutsideARunIsLeftToTheWindow) {
  // Without a run the form neither closes the view nor remembers the request. The window is
  // expected to close by itself.
  form().request_close();
  EXPECT_TRUE(view.events.empty());

  // Nor does it linger into the next run.
  service->solicitacao = [] { return ScriptedService::autorizacao("99S", ""); };
  form().BitBtn1Click();
  EXPECT_EQ(view.shown().back(), "Solicitação Reprovada");
}

// The settings file.

TEST_F(RunSequence, FieldsAreSavedEvenWhenPhaseOneRefuses) {
  service->solicitacao = [] { return ScriptedService::autorizacao("99S", ""); };
  form().BitBtn1Click();

  // Read back through the store, so the passwords are compared as the user typed them, whatever
  // form they have in the file.
  const SavedFields saved = read_saved_fields(ini_path()).fields;
  EXPECT_EQ(saved.CNPJ, "12.345.678/0001-95");
  EXPECT_EQ(saved.LoginFarmacia, "farmacia1");
  EXPECT_EQ(saved.SenhaFarmacia, "s3nh@ Farm");
  EXPECT_EQ(saved.LoginVendedor, "123.456.789-09");
  EXPECT_EQ(saved.SenhaVendedor, "vend;123");
}

// Turning off save_fields must affect the file alone: the run still goes through all phases to the
// closing.
TEST_F(RunSequence, HeadlessRunWritesNoSettingsFile) {
  FormDeps d = deps();
  d.save_fields = false;
  TFrmQuenlar headless(view, d);
  // This form does not come from form(), so the two selection handlers have to be called here.
  headless.RadioButton1Click();
  headless.RadioButton11Click();
  headless.BitBtn1Click();

  EXPECT_FALSE(std::filesystem::exists(ini_path()));
  EXPECT_EQ(view.shown().back(), "[close]");
}

TEST_F(RunSequence, FailedSaveStopsTheRunBeforeAnything) {
  FormDeps d = deps();
  // The settings file itself is used as a folder name, so the path cannot be opened for writing.
  // Saving comes before the first status and the first client, which is why both stay untouched.
  d.ini_path = ini_path() + "/missing-folder/Quenlar.ini";
  TFrmQuenlar form_without_folder(view, d);

  EXPECT_THROW(form_without_folder.BitBtn1Click(), EIniFileException);
  EXPECT_TRUE(view.events.empty());
  EXPECT_EQ(clients, 0);
}

TEST_F(RunSequence, FormCreateTakesTheSelectionAndTheSavedFields) {
  // The values go in the order CNPJ, pharmacy login, pharmacy password, seller login, seller
  // password, as the checks below read them.
  write_saved_fields(ini_path(), {"11.222.333/0001-81", "login", "senha", "987.654.321-00", "sv"});
  view.texts.erase(Control::EdtCNPJ);
  view.checks[Control::RadioButton1] = false;
  view.checks[Control::RadioButton3] = true;
  view.checks[Control::RadioButton11] = false;
  view.checks[Control::RadioButton14] = true;

  TFrmQuenlar created(view, deps());
  // Called directly, since form() only runs the two selection handlers and never loads the file.
  created.FormCreate();

  EXPECT_EQ(created.run_state().CPFPaciente, "888.888.882-92");
  EXPECT_EQ(created.run_state().CodBarras, "7896523206486");
  EXPECT_EQ(view.texts[Control::EdtCNPJ], "11.222.333/0001-81");
  EXPECT_EQ(view.texts[Control::EdtLoginFarma], "login");
  EXPECT_EQ(view.texts[Control::EdtSenhaFarma], "senha");
  EXPECT_EQ(view.texts[Control::EdtCPFVendedor], "987.654.321-00");
  EXPECT_EQ(view.texts[Control::EdtSenhaVendedor], "sv");
}

// A view whose seller password was given elsewhere, as the check's command
// line gives it: the saved file does not overwrite it.
class GivenSellerPasswordView : public RecordingView {
 public:
  // Drops writes to the seller password only. The test fills that field through the texts map,
  // which bypasses this override.
  void set_text(Control control, const std::string& text) override {
    if (control != Control::EdtSenhaVendedor) RecordingView::set_text(control, text);
  }
};

// Saved passwords that cannot be opened leave their fields empty and end
// FormCreate with an error naming them, unless the field was filled otherwise.
TEST_F(RunSequence, UnreadableSavedPasswordsAreNamedNotSentEmpty) {
  // The marker makes the value count as a protected password, and what follows it cannot be
  // opened. Values without the marker, such as "sv", are not reported as unreadable.
  const std::string damaged = std::string(kProtectedMarker) + "!!!";
  struct Case {
    const char* what;
    std::string senha_farmacia;  // as stored
    std::string senha_vendedor;
    bool seller_given;
    std::vector<std::string> named;  // empty: no error
  };
  // A damaged seller password is named only if its field would stay empty. In the last case both
  // are damaged, but the seller's was given, so only "Senha Farmácia" is named.
  const Case cases[] = {
      {"pharmacy's", damaged, "sv", false, {"Senha Farmácia"}},
      {"both", damaged, damaged, false, {"Senha Farmácia", "Senha Vendedor"}},
      {"seller's, given elsewhere", "senha", damaged, true, {}},
      {"both, seller's given elsewhere", damaged, damaged, true, {"Senha Farmácia"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written as raw text so the damaged values reach the file unchanged. The temporary stream
    // closes at the end of the statement, before FormCreate reads the file, and trunc removes the
    // previous case.
    std::ofstream(ini_path(), std::ios::trunc)
        << "[DadosSolicitacao]\nCNPJ=11.222.333/0001-81\nLoginFarmacia=login\nSenhaFarmacia="
        << c.senha_farmacia << "\nLoginVendedor=987.654.321-00\nSenhaVendedor=" << c.senha_vendedor
        << "\n";
    // New views in each round keep one case's fields out of the next; the reference picks the one
    // under test.
    GivenSellerPasswordView given;
    RecordingView plain;
    RecordingView& target = c.seller_given ? given : plain;
    if (c.seller_given) target.texts[Control::EdtSenhaVendedor] = "from the command line";
    TFrmQuenlar created(target, deps());

    std::string message;
    try {
      created.FormCreate();
    } catch (const EUnreadablePassword& error) {
      message = error.what();
    }
    // The readable fields must be filled even when FormCreate ends with an error, so these checks
    // apply to every case.
    EXPECT_EQ(target.texts[Control::EdtCNPJ], "11.222.333/0001-81");
    EXPECT_EQ(target.texts[Control::EdtLoginFarma], "login");
    if (c.senha_farmacia == damaged) {
      EXPECT_EQ(target.texts[Control::EdtSenhaFarma], "");
    }
    if (c.seller_given) {
      EXPECT_EQ(target.texts[Control::EdtSenhaVendedor], "from the command line");
    }
    // The message stays empty only if FormCreate did not throw, as another kind of exception would
    // leave the test.
    if (c.named.empty()) {
      EXPECT_EQ(message, "");
      continue;
    }
    EXPECT_THAT(message, StartsWith(c.named.size() == 1 ? "Não foi possível ler a senha salva"
                                                        : "Não foi possível ler as senhas salvas"));
    for (const std::string& label :
         {std::string("Senha Farmácia"), std::string("Senha Vendedor")}) {
      const bool named = std::find(c.named.begin(), c.named.end(), label) != c.named.end();
      // Checks both labels in both directions: a named one must appear, and one that is not named
      // must be absent.
      EXPECT_EQ(message.find(label) != std::string::npos, named) << message;
    }
    EXPECT_THAT(message, HasSubstr("o valor salvo está danificado"));
    EXPECT_THAT(message, HasSubstr("Digite"));
  }
  EXPECT_EQ(clients, 0);
}

TEST_F(RunSequence, SelectionHandlersKeepTheFieldWhenNothingIsSelected) {
  EXPECT_EQ(form().run_state().CPFPaciente, "555.555.553-93");
  EXPECT_EQ(form().run_state().CodBarras, "7899095201484");

  // A control missing from the map reads as unchecked, so neither group has a selection and both
  // handlers must leave the earlier values alone.
  view.checks.clear();
  form().RadioButton1Click();
  form().RadioButton11Click();
  EXPECT_EQ(form().run_state().CPFPaciente, "555.555.553-93");
  EXPECT_EQ(form().run_state().CodBarras, "7899095201484");

  // A caption shorter than a barcode stays whole.
  view.checks[Control::RadioButton12] = true;
  view.texts[Control::RadioButton12] = "789";
  // The handler of button 11 is called although button 12 is checked: it looks for the checked
  // button, not the clicked one.
  form().RadioButton11Click();
  EXPECT_EQ(form().run_state().CodBarras, "789");
}

TEST_F(RunSequence, DrawnNumbersLieBetweenZeroAnd9998) {
  // Refusing in phase one keeps the fifty runs short, with no countdown. Both numbers are checked
  // after every run, and both bounds are allowed values.
  service->solicitacao = [] { return ScriptedService::autorizacao("99S", ""); };
  for (int i = 0; i < 50; ++i) {
    form().BitBtn1Click();
    EXPECT_GE(form().run_state().NumSolicitacao, 0);
    EXPECT_LE(form().run_state().NumSolicitacao, 9998);
    EXPECT_GE(form().run_state().NumCupomFiscal, 0);
    EXPECT_LE(form().run_state().NumCupomFiscal, 9998);
  }
}

}  // namespace
}  // namespace quenlar::testing
