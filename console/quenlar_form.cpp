/*
 * Runs the four-phase test from the window: it reads the fields and choices, calls the phases in
 * order with a countdown between them, and records the results in outcome_. FormCreate prepares
 * the fields and state_; BitBtn1Click then guards a run, run saves the fields and times it, and
 * run_phases walks the table. state_ carries the drawn numbers and phase 1's grants from one phase
 * to the next. The window handles messages during a run, so a close is only noted in
 * close_requested_ and acted on at the next check. The methods that take explicit arguments call
 * one phase each, outside that sequence, but share the same state_.
 */
#include "console/quenlar_form.h"

#include <chrono>
#include <random>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/date_separator.h"
#include "console/error_text.h"
#include "console/phases.h"
#include "console/shown_text.h"
#include "store/saved_fields.h"
#include "console/test_data.h"
#include "service/soap_client.h"
#include "station/station_dna.h"

namespace quenlar {

namespace {

constexpr std::chrono::milliseconds kCountdownStep{1000};
constexpr const char* kCrm = "12349";
constexpr const char* kUfCrm = "MG";

// A whole number from 0 to 9998, from a generator seeded anew from the
// high-resolution clock.
std::int32_t draw_number() {
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::mt19937 generator(static_cast<std::mt19937::result_type>(ticks));
  return std::uniform_int_distribution<std::int32_t>(0, 9998)(generator);
}

// Durations use the steady clock, so setting the system time during a run does not distort them.
std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace

// The view is held by pointer and not owned, so it must outlive the form. Dependencies left empty
// get the real service, station tool and clocks.
TFrmQuenlar::TFrmQuenlar(FormView& view, FormDeps deps) : view_(&view), deps_(std::move(deps)) {
  if (!deps_.service) {
    // The client settings are copied into the function here, so changing deps_.client afterwards
    // does not affect it.
    deps_.service = [client = deps_.client] {
      return GetServicoSolicitacaoWS(true, 1, !client.wsdl.empty(), client.wsdl, nullptr, client);
    };
  }
  if (!deps_.station_dna) deps_.station_dna = ExtraiDNAEstacao;
  if (!deps_.today) deps_.today = [] { return today(); };
  if (!deps_.now) deps_.now = [] { return now(); };
}

std::string TFrmQuenlar::ExtraiNumero(std::string_view texto) { return ascii_digits(texto); }

// FormCreate reads and run writes through this one path, so what a run saves is what the next
// start loads.
std::string TFrmQuenlar::ini_path() const {
  return deps_.ini_path.empty() ? saved_fields_path() : deps_.ini_path;
}

void TFrmQuenlar::FormCreate() {
  // The handlers are called directly so that state_ has a patient and a medicine even if the
  // operator never touches the radio buttons, and before an unreadable password can raise below.
  RadioButton1Click();
  RadioButton11Click();
  const SavedFieldsRead saved = read_saved_fields(ini_path());
  const SavedFields& fields = saved.fields;
  view_->set_text(Control::EdtCNPJ, fields.CNPJ);
  view_->set_text(Control::EdtLoginFarma, fields.LoginFarmacia);
  view_->set_text(Control::EdtSenhaFarma, fields.SenhaFarmacia);
  view_->set_text(Control::EdtCPFVendedor, fields.LoginVendedor);
  view_->set_text(Control::EdtSenhaVendedor, fields.SenhaVendedor);
  // A saved password that cannot be opened leaves its field empty; unless
  // something else filled it (the check's command line), the operator is told
  // once, here, so that no run sends an empty password unseen.
  std::vector<UnreadablePassword> unseen;
  for (const UnreadablePassword& password : saved.unreadable) {
    const Control field = password.member == &SavedFields::SenhaFarmacia
                              ? Control::EdtSenhaFarma
                              : Control::EdtSenhaVendedor;
    if (view_->text(field).empty()) unseen.push_back(password);
  }
  // Raised last, when all five fields are already filled, so the form stays usable after the
  // message.
  if (!unseen.empty()) throw EUnreadablePassword(std::move(unseen));
}

// Stores the text of the checked control as it stands; run_arguments reduces it to digits. With
// none checked the earlier value stays, and with several the last in the table wins.
void TFrmQuenlar::RadioButton1Click() {
  for (const TestChoice& patient : kTestPatients) {
    if (view_->checked(patient.control)) state_.CPFPaciente = view_->text(patient.control);
  }
}

void TFrmQuenlar::RadioButton11Click() {
  for (const TestChoice& medicine : kTestMedicines) {
    if (view_->checked(medicine.control)) state_.CodBarras = view_->text(medicine.control);
  }
  // The length comes from utf8::prefix_length and not from a plain 13, because in UTF-8 text one
  // character can take several bytes.
  state_.CodBarras.resize(utf8::prefix_length(state_.CodBarras, 13));
}

// Ignored when no run is active, so the flag cannot be left over to stop the next run.
void TFrmQuenlar::request_close() {
  if (running_) close_requested_ = true;
}

// During a run the close is refused and turned into a request; BitBtn1Click closes the window once
// the run has ended. closing_ lets that later close through.
bool TFrmQuenlar::FormCloseQuery() {
  if (!running_ || closing_) return true;
  request_close();
  return false;
}

// Handling messages here lets a close or a second click arrive in the middle of a run, so the flag
// is read only afterwards. False means the run must stop.
bool TFrmQuenlar::show_status(const std::string& text) {
  view_->set_status(text);
  view_->process_messages();
  return !close_requested_;
}

// With countdown_seconds at 3 it shows 2, 1 and 0 and sleeps one second after each, three seconds
// in all. With 0 or less it returns true at once.
bool TFrmQuenlar::count_down() {
  for (int k = deps_.countdown_seconds - 1; k >= 0; --k) {
    if (!show_status("Aguardando " + std::to_string(k) + " segundos para a próxima fase...")) {
      return false;
    }
    view_->sleep(kCountdownStep);
    // After the last step this is the final check before the next phase sends its request.
    if (close_requested_) return false;
  }
  return true;
}

void TFrmQuenlar::BitBtn1Click() {
  // A click can arrive through process_messages while a run is still on the stack; it must not
  // start a second one.
  if (running_) return;
  bool close_window = false;
  {
    // The destructor resets both flags even when run throws, which would otherwise leave the
    // button dead and the window impossible to close.
    struct RunGuard {
      TFrmQuenlar& form;
      explicit RunGuard(TFrmQuenlar& f) : form(f) { form.running_ = true; }
      ~RunGuard() {
        form.running_ = false;
        form.close_requested_ = false;
      }
    } guard(*this);
    run();
    // Read inside the block, because the guard clears close_requested_ at its end. A refused run
    // leaves the window open unless a close was requested; one that throws never gets here.
    close_window = outcome_.result == RunResult::Passed || close_requested_;
  }
  // The run is over before the window closes, so that its close is not taken
  // for a request to end a run.
  if (close_window) {
    closing_ = true;
    view_->close();
  }
}

// Only the seller's CPF is reduced to digits. The other three are sent as typed.
Credentials TFrmQuenlar::read_credentials() const {
  using C = Control;
  return Credentials{view_->text(C::EdtLoginFarma), view_->text(C::EdtSenhaFarma),
                     ExtraiNumero(view_->text(C::EdtCPFVendedor)),
                     view_->text(C::EdtSenhaVendedor)};
}

// Fields are saved before the first phase, so a failed write ends the run as an error with nothing
// sent. Errors are recorded in outcome_ and then raised again for the caller. A run stopped by a
// close request returns normally, with the result still at its initial value.
void TFrmQuenlar::run() {
  outcome_ = RunOutcome{};
  outcome_.started = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  try {
    if (deps_.save_fields) {
      using C = Control;
      write_saved_fields(ini_path(),
                         SavedFields{view_->text(C::EdtCNPJ), view_->text(C::EdtLoginFarma),
                                     view_->text(C::EdtSenhaFarma), view_->text(C::EdtCPFVendedor),
                                     view_->text(C::EdtSenhaVendedor)});
    }
    run_phases();
  } catch (const std::exception& error) {
    outcome_.result = RunResult::Error;
    outcome_.message = error_display_text(error);
    outcome_.duration = elapsed_since(start);
    throw;
  }
  outcome_.duration = elapsed_since(start);
}

void TFrmQuenlar::run_phases() {
  // Drawn once per run, because phases share them: 1 and 2 send the same NumSolicitacao, 2 and 3
  // the same NumCupomFiscal.
  state_.NumSolicitacao = draw_number();
  state_.NumCupomFiscal = draw_number();
  if (!show_status("Enviando Solicitação")) return;

  for (int phase = 1; phase <= static_cast<int>(kPhases.size()); ++phase) {
    if (phase > 1 && !count_down()) return;
    const Phase& rule = phase_rule(phase);
    // Added before the call, so a phase that raises still has its record. The reference is used
    // only within this pass of the loop, before another record is added.
    PhaseOutcome& record = outcome_.phases.emplace_back();
    record.number = phase;
    record.operation = rule.operation->name;
    outcome_.phase = phase;
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<ServicoSolicitacaoWS> service;
    Verdict verdict;
    try {
      // Built inside the try, so an error while reading the fields is recorded against this phase
      // too. The fields are read anew for each phase, so an edit during a countdown reaches the
      // later ones.
      const PhaseArguments arguments = run_arguments(phase);
      service = deps_.service();
      verdict = run_phase(rule, *service, arguments, state_);
    } catch (const std::exception& error) {
      record.duration = elapsed_since(start);
      // service is still null when building the arguments or creating the service raised, and then
      // there is no HTTP status to read.
      if (service) record.http_status = service->reply_status();
      record.message = error_display_text(error);
      throw;
    }
    record.duration = elapsed_since(start);
    record.http_status = service->reply_status();
    record.status = verdict.code;
    record.passed = verdict.passed;
    if (!verdict.passed) record.message = verdict.message;

    if (!passed_or_shown(verdict)) {
      outcome_.result = RunResult::Refused;
      outcome_.code = verdict.code;
      outcome_.message = verdict.message;
      show_status(std::string(rule.failed_text));
      return;
    }
    // A close request noticed here ends the run even after phase 4; the result is then not set to
    // Passed and the success message is not shown.
    if (!show_status(std::string(rule.passed_text))) return;
  }
  // outcome_.phase names the phase where a run stopped; 0 says that none did.
  outcome_.phase = 0;
  outcome_.result = RunResult::Passed;
  view_->show_message("Teste realizado com sucesso!!!");
}

// Fills only what the given phase reads. Phase 4 gets no authorization number here because
// call_estorno takes it from state_.
PhaseArguments TFrmQuenlar::run_arguments(int phase) const {
  PhaseArguments arguments;
  arguments.user = read_credentials();
  switch (phase) {
    case 1:
      arguments.dataprescricao = deps_.today();
      arguments.solicitacaofarmacia = state_.NumSolicitacao;
      arguments.cnpj = ExtraiNumero(view_->text(Control::EdtCNPJ));
      arguments.cpf = ExtraiNumero(state_.CPFPaciente);
      arguments.crm = kCrm;
      arguments.UFcrm = kUfCrm;
      add_station_arguments(arguments);
      break;
    case 2:
      arguments.solicitacao = state_.NumSolicitacao;
      arguments.autorizacao = state_.NumAutorizacao;
      arguments.numerocupomfiscal = state_.NumCupomFiscal;
      break;
    case 3:
      arguments.autorizacao = state_.NumAutorizacao;
      arguments.numerocupomfiscal = state_.NumCupomFiscal;
      break;
    default:
      arguments.estorno_cnpj = ExtraiNumero(view_->text(Control::EdtCNPJ));
      break;
  }
  return arguments;
}

// Shared by the full run and PreAutorizacaoFarmaciaPopular, so both build phase 1 alike. now is
// handed over as a function, and the time is read only when the request is built.
void TFrmQuenlar::add_station_arguments(PhaseArguments& arguments) const {
  arguments.send_time = view_->checked(Control::CheckBox1);
  arguments.now = deps_.now;
  arguments.station_dna = deps_.station_dna;
  arguments.date_separator = date_separator();
}

// Leaves outcome_ untouched and lets errors reach the caller. A pass of phase 1 still stores its
// grants in state_, where later single calls find them.
Verdict TFrmQuenlar::call_phase(int phase, const PhaseArguments& arguments) {
  const std::shared_ptr<ServicoSolicitacaoWS> service = deps_.service();
  return run_phase(phase_rule(phase), *service, arguments, state_);
}

// Shows a message only for a refusal; a call that raised never produces a verdict.
bool TFrmQuenlar::passed_or_shown(const Verdict& verdict) {
  if (!verdict.passed) view_->show_message(shown_text(*view_, verdict.message));
  return verdict.passed;
}

// Runs phase 1 alone with the caller's values. They are passed on unchanged, so CNPJ, CPF and the
// seller's login must already be digits only. The bar code is not a parameter: it comes from the
// medicine last stored in state_.
bool TFrmQuenlar::PreAutorizacaoFarmaciaPopular(const std::string& Login, const std::string& Senha,
                                                const std::string& LoginVendedor,
                                                const std::string& SenhaVendedor,
                                                const LocalDateTime& dataprescricao,
                                                std::int32_t solicitacaofarmacia,
                                                const std::string& cnpj, const std::string& cpf,
                                                const std::string& crm, const std::string& UFcrm) {
  PhaseArguments arguments;
  arguments.user = {Login, Senha, LoginVendedor, SenhaVendedor};
  arguments.dataprescricao = dataprescricao;
  arguments.solicitacaofarmacia = solicitacaofarmacia;
  arguments.cnpj = cnpj;
  arguments.cpf = cpf;
  arguments.crm = crm;
  arguments.UFcrm = UFcrm;
  add_station_arguments(arguments);
  return passed_or_shown(call_phase(1, arguments));
}

// The authorization number and the request number must be those of the phase 1 call being
// confirmed; nothing here compares them with state_.
bool TFrmQuenlar::Autorizacao(const std::string& login, const std::string& senha,
                              const std::string& usuariovendedor, const std::string& senhavendedor,
                              std::int32_t solicitacao, const std::string& autorizacao,
                              std::int32_t numerocupomfiscal) {
  PhaseArguments arguments;
  arguments.user = {login, senha, usuariovendedor, senhavendedor};
  arguments.solicitacao = solicitacao;
  arguments.autorizacao = autorizacao;
  arguments.numerocupomfiscal = numerocupomfiscal;
  return passed_or_shown(call_phase(2, arguments));
}

// The caller gives the authorization number, but bar code, quantity and prices come from state_,
// so phase 1 must have passed on this form first.
bool TFrmQuenlar::ConfirmaRecebimento(const std::string& login, const std::string& senha,
                                      const std::string& usuariovendedor,
                                      const std::string& senhavendedor,
                                      const std::string& autorizacao,
                                      std::int32_t numerocupomfiscal) {
  PhaseArguments arguments;
  arguments.user = {login, senha, usuariovendedor, senhavendedor};
  arguments.autorizacao = autorizacao;
  arguments.numerocupomfiscal = numerocupomfiscal;
  return passed_or_shown(call_phase(3, arguments));
}

// Reverses the authorization held in state_, so it too needs an earlier pass of phase 1. The CNPJ
// is read from the window at the time of the call.
bool TFrmQuenlar::ExtornoFarmaciaPopular(const std::string& login, const std::string& senha,
                                         const std::string& usuariovendedor,
                                         const std::string& senhavendedor) {
  PhaseArguments arguments;
  arguments.user = {login, senha, usuariovendedor, senhavendedor};
  arguments.estorno_cnpj = ExtraiNumero(view_->text(Control::EdtCNPJ));
  return passed_or_shown(call_phase(4, arguments));
}

}  // namespace quenlar
