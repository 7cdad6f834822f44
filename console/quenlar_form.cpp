#include "console/quenlar_form.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/date_separator.h"
#include "console/error_text.h"
#include "store/saved_fields.h"
#include "console/test_data.h"
#include "service/soap_client.h"
#include "service/soap_errors.h"
#include "station/station_dna.h"

namespace quenlar {

namespace {

constexpr std::chrono::milliseconds kCountdownStep{1000};
constexpr const char* kCrm = "12349";
constexpr const char* kUfCrm = "MG";

// "DD/MM/YYYY" with the regional date separator in place of the slash.
std::string regional_date_text(const LocalDateTime& date) {
  const std::string sep = date_separator();
  char day[8];
  char month[8];
  char year[16];
  std::snprintf(day, sizeof day, "%02d", date.day);
  std::snprintf(month, sizeof month, "%02d", date.month);
  std::snprintf(year, sizeof year, "%04d", date.year);
  return std::string(day) + sep + month + sep + year;
}

// The date plus the time of day of clock, carrying into the next day when the
// date itself has a time of day.
LocalDateTime with_time_of_day(const LocalDateTime& date, const LocalDateTime& clock) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year{date.year}, month{static_cast<unsigned>(date.month)},
                                      std::chrono::day{static_cast<unsigned>(date.day)}};
  const milliseconds time = hours{date.hour} + minutes{date.minute} + seconds{date.second} +
                            milliseconds{date.millisecond} + hours{clock.hour} +
                            minutes{clock.minute} + seconds{clock.second} +
                            milliseconds{clock.millisecond};
  const sys_time<milliseconds> sum = day + time;
  const sys_days sum_day = floor<days>(sum);
  const year_month_day ymd{sum_day};
  const hh_mm_ss<milliseconds> hms{sum - sum_day};
  LocalDateTime result;
  result.year = static_cast<int>(ymd.year());
  result.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  result.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  result.hour = static_cast<int>(hms.hours().count());
  result.minute = static_cast<int>(hms.minutes().count());
  result.second = static_cast<int>(hms.seconds().count());
  result.millisecond = static_cast<int>(hms.subseconds().count());
  return result;
}

// A whole number from 0 to 9998, from a generator seeded anew from the
// high-resolution clock.
std::int32_t draw_number() {
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::mt19937 generator(static_cast<std::mt19937::result_type>(ticks));
  return std::uniform_int_distribution<std::int32_t>(0, 9998)(generator);
}

UsuarioFarmaciaDTO credentials(const Credentials& from) {
  UsuarioFarmaciaDTO user;
  user.usuarioFarmacia = from.login_farmacia;
  user.senhaFarmacia = from.senha_farmacia;
  user.usuarioVendedor = from.login_vendedor;
  user.senhaVendedor = from.senha_vendedor;
  return user;
}

// The texts of a run, phase by phase.
struct PhaseTexts {
  std::string_view passed;
  std::string_view failed;
};
constexpr PhaseTexts kPhaseTexts[] = {
    {"Solicitação Aprovada", "Solicitação Reprovada"},
    {"Autorização Aprovada", "Autorização Reprovada"},
    {"Confirmação da Autorização Aprovada", "Falha na Confirmação da Autorização"},
    {"Extorno Aprovado", "Falha no Extorno"},
};

std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

template <class Reply>
const Reply& require_reply(const std::shared_ptr<Reply>& reply, std::string_view operation) {
  if (!reply) throw ESOAPError("The service sent no reply object for " + std::string(operation));
  return *reply;
}

}  // namespace

TFrmQuenlar::TFrmQuenlar(FormView& view, FormDeps deps) : view_(view), deps_(std::move(deps)) {
  // The status of each call's final reply goes into the outcome of its phase.
  deps_.client.reply_status = [this, also = std::move(deps_.client.reply_status)](long status) {
    reply_status_ = status;
    if (also) also(status);
  };
  if (!deps_.service) {
    deps_.service = [this] {
      const ClientSettings& client = deps_.client;
      return GetServicoSolicitacaoWS(true, 1, !client.wsdl.empty(), client.wsdl, nullptr, client);
    };
  }
  if (!deps_.station_dna) deps_.station_dna = ExtraiDNAEstacao;
  if (!deps_.today) deps_.today = [] { return today(); };
  if (!deps_.now) deps_.now = [] { return now(); };
}

std::string TFrmQuenlar::ExtraiNumero(std::string_view texto) { return ascii_digits(texto); }

std::string TFrmQuenlar::ini_path() const {
  return deps_.ini_path.empty() ? saved_fields_path() : deps_.ini_path;
}

void TFrmQuenlar::FormCreate() {
  RadioButton1Click();
  RadioButton11Click();
  const SavedFieldsRead saved = read_saved_fields(ini_path());
  const SavedFields& fields = saved.fields;
  view_.set_text(Control::EdtCNPJ, fields.CNPJ);
  view_.set_text(Control::EdtLoginFarma, fields.LoginFarmacia);
  view_.set_text(Control::EdtSenhaFarma, fields.SenhaFarmacia);
  view_.set_text(Control::EdtCPFVendedor, fields.LoginVendedor);
  view_.set_text(Control::EdtSenhaVendedor, fields.SenhaVendedor);
  // A saved password that cannot be opened leaves its field empty; unless
  // something else filled it (the check's command line), the operator is told
  // once, here, so that no run sends an empty password unseen.
  std::vector<UnreadablePassword> unseen;
  for (const UnreadablePassword& password : saved.unreadable) {
    const Control field = password.member == &SavedFields::SenhaFarmacia
                              ? Control::EdtSenhaFarma
                              : Control::EdtSenhaVendedor;
    if (view_.text(field).empty()) unseen.push_back(password);
  }
  if (!unseen.empty()) throw EUnreadablePassword(std::move(unseen));
}

void TFrmQuenlar::RadioButton1Click() {
  for (const TestChoice& patient : kTestPatients) {
    if (view_.checked(patient.control)) state_.CPFPaciente = view_.text(patient.control);
  }
}

void TFrmQuenlar::RadioButton11Click() {
  for (const TestChoice& medicine : kTestMedicines) {
    if (view_.checked(medicine.control)) state_.CodBarras = view_.text(medicine.control);
  }
  state_.CodBarras.resize(utf8::prefix_length(state_.CodBarras, 13));
}

void TFrmQuenlar::request_close() {
  if (running_) close_requested_ = true;
}

bool TFrmQuenlar::show_status(const std::string& text) {
  view_.set_status(text);
  view_.process_messages();
  return !close_requested_;
}

bool TFrmQuenlar::count_down() {
  for (int k = deps_.countdown_seconds - 1; k >= 0; --k) {
    if (!show_status("Aguardando " + std::to_string(k) + " segundos para a próxima fase...")) {
      return false;
    }
    view_.sleep(kCountdownStep);
    if (close_requested_) return false;
  }
  return true;
}

void TFrmQuenlar::BitBtn1Click() {
  if (running_) return;
  bool close_window = false;
  {
    struct RunGuard {
      TFrmQuenlar& form;
      explicit RunGuard(TFrmQuenlar& f) : form(f) { form.running_ = true; }
      ~RunGuard() {
        form.running_ = false;
        form.close_requested_ = false;
      }
    } guard(*this);
    run();
    close_window = outcome_.result == RunResult::Passed || close_requested_;
  }
  // The run is over before the window closes, so that its close is not taken
  // for a request to end a run.
  if (close_window) view_.close();
}

Credentials TFrmQuenlar::read_credentials() const {
  using C = Control;
  return Credentials{view_.text(C::EdtLoginFarma), view_.text(C::EdtSenhaFarma),
                     ExtraiNumero(view_.text(C::EdtCPFVendedor)), view_.text(C::EdtSenhaVendedor)};
}

void TFrmQuenlar::run() {
  outcome_ = RunOutcome{};
  outcome_.started = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  try {
    if (deps_.save_fields) {
      using C = Control;
      write_saved_fields(ini_path(),
                         SavedFields{view_.text(C::EdtCNPJ), view_.text(C::EdtLoginFarma),
                                     view_.text(C::EdtSenhaFarma), view_.text(C::EdtCPFVendedor),
                                     view_.text(C::EdtSenhaVendedor)});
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
  state_.NumSolicitacao = draw_number();
  state_.NumCupomFiscal = draw_number();
  if (!show_status("Enviando Solicitação")) return;

  for (int phase = 1; phase <= 4; ++phase) {
    if (phase > 1 && !count_down()) return;
    PhaseOutcome& record = outcome_.phases.emplace_back();
    record.number = phase;
    record.operation = phase_operation(phase);
    outcome_.phase = phase;
    reply_status_.reset();
    const auto start = std::chrono::steady_clock::now();
    Verdict verdict;
    try {
      verdict = run_phase(phase);
    } catch (const std::exception& error) {
      record.duration = elapsed_since(start);
      record.http_status = reply_status_;
      record.message = error_display_text(error);
      throw;
    }
    record.duration = elapsed_since(start);
    record.http_status = reply_status_;
    record.status = verdict.code;
    record.passed = verdict.passed;
    if (!verdict.passed) record.message = verdict.message;

    const PhaseTexts& texts = kPhaseTexts[phase - 1];
    if (!shown(verdict)) {
      outcome_.result = RunResult::Refused;
      outcome_.code = verdict.code;
      outcome_.message = verdict.message;
      show_status(std::string(texts.failed));
      return;
    }
    if (!show_status(std::string(texts.passed))) return;
  }
  outcome_.phase = 0;
  outcome_.result = RunResult::Passed;
  view_.show_message("Teste realizado com sucesso!!!");
}

TFrmQuenlar::Verdict TFrmQuenlar::run_phase(int phase) {
  const Credentials user = read_credentials();
  switch (phase) {
    case 1:
      return solicitacao(user, deps_.today(), state_.NumSolicitacao,
                         ExtraiNumero(view_.text(Control::EdtCNPJ)),
                         ExtraiNumero(state_.CPFPaciente), kCrm, kUfCrm);
    case 2:
      return autorizacao(user, state_.NumSolicitacao, state_.NumAutorizacao, state_.NumCupomFiscal);
    case 3:
      return recebimento(user, state_.NumAutorizacao, state_.NumCupomFiscal);
    default:
      return estorno(user);
  }
}

bool TFrmQuenlar::shown(const Verdict& verdict) {
  if (!verdict.passed) view_.show_message(verdict.message);
  return verdict.passed;
}

bool TFrmQuenlar::PreAutorizacaoFarmaciaPopular(const std::string& Login, const std::string& Senha,
                                                const std::string& LoginVendedor,
                                                const std::string& SenhaVendedor,
                                                const LocalDateTime& dataprescricao,
                                                std::int32_t solicitacaofarmacia,
                                                const std::string& cnpj, const std::string& cpf,
                                                const std::string& crm, const std::string& UFcrm) {
  return shown(solicitacao({Login, Senha, LoginVendedor, SenhaVendedor}, dataprescricao,
                           solicitacaofarmacia, cnpj, cpf, crm, UFcrm));
}

bool TFrmQuenlar::Autorizacao(const std::string& login, const std::string& senha,
                              const std::string& usuariovendedor, const std::string& senhavendedor,
                              std::int32_t solicitacao, const std::string& autorizacao,
                              std::int32_t numerocupomfiscal) {
  return shown(this->autorizacao({login, senha, usuariovendedor, senhavendedor}, solicitacao,
                                 autorizacao, numerocupomfiscal));
}

bool TFrmQuenlar::ConfirmaRecebimento(const std::string& login, const std::string& senha,
                                      const std::string& usuariovendedor,
                                      const std::string& senhavendedor,
                                      const std::string& autorizacao,
                                      std::int32_t numerocupomfiscal) {
  return shown(
      recebimento({login, senha, usuariovendedor, senhavendedor}, autorizacao, numerocupomfiscal));
}

bool TFrmQuenlar::ExtornoFarmaciaPopular(const std::string& login, const std::string& senha,
                                         const std::string& usuariovendedor,
                                         const std::string& senhavendedor) {
  return shown(estorno({login, senha, usuariovendedor, senhavendedor}));
}

TFrmQuenlar::Verdict TFrmQuenlar::solicitacao(const Credentials& from,
                                              const LocalDateTime& dataprescricao,
                                              std::int32_t solicitacaofarmacia,
                                              const std::string& cnpj, const std::string& cpf,
                                              const std::string& crm, const std::string& UFcrm) {
  const std::shared_ptr<ServicoSolicitacaoWS> service = deps_.service();
  const UsuarioFarmaciaDTO user = credentials(from);

  auto medicine = std::make_shared<MedicamentoDTO>();
  medicine->coCodigoBarra = state_.CodBarras;
  medicine->qtSolicitada = 30.0;
  medicine->vlPrecoVenda = 0.99;
  medicine->qtPrescrita = 1.0;
  ArrayOfMedicamentoDTO medicines{medicine};

  SolicitacaoDTO request;
  request.coSolicitacaoFarmacia = std::to_string(solicitacaofarmacia);
  request.nuCnpj = cnpj;
  request.nuCpf = cpf;
  request.nuCrm = crm;
  request.sgUfCrm = UFcrm;
  request.dtEmissaoReceita = std::make_shared<TXSDateTime>();
  request.dtEmissaoReceita->set_local(view_.checked(Control::CheckBox1)
                                          ? with_time_of_day(dataprescricao, deps_.now())
                                          : dataprescricao);
  request.dnaEstacao = deps_.station_dna(cnpj, cpf, crm, UFcrm, regional_date_text(dataprescricao));
  request.arrMedicamentoDTO = std::move(medicines);

  const std::shared_ptr<AutorizacaoDTO> reply_ref = service->executarSolicitacao(&request, &user);
  const AutorizacaoDTO& reply = require_reply(reply_ref, "executarSolicitacao");
  if (reply.arrMedicamentoDTO.empty() || !reply.arrMedicamentoDTO.front()) {
    throw ESOAPError("The reply of executarSolicitacao holds no medicine");
  }
  const MedicamentoDTO& granted = *reply.arrMedicamentoDTO.front();

  if (reply.inAutorizacaoSolicitacao == "00S" || reply.inAutorizacaoSolicitacao == "01S") {
    state_.NumAutorizacao = reply.nuAutorizacao;
    state_.quantautorizada = to_fixed_point(granted.qtAutorizada);
    state_.valorsubsidiadopaciente = to_fixed_point(granted.vlPrecoSubsidiadoPaciente);
    state_.valorsubsidiadogoverno = to_fixed_point(granted.vlPrecoSubsidiadoMS);
    return {true, reply.inAutorizacaoSolicitacao, {}};
  }
  return {false, reply.inAutorizacaoSolicitacao,
          reply.descMensagemErro + " - " + granted.inAutorizacaoMedicamento};
}

TFrmQuenlar::Verdict TFrmQuenlar::autorizacao(const Credentials& from, std::int32_t solicitacao,
                                              const std::string& autorizacao,
                                              std::int32_t numerocupomfiscal) {
  const std::shared_ptr<ServicoSolicitacaoWS> service = deps_.service();
  const UsuarioFarmaciaDTO user = credentials(from);

  ConfirmacaoDTO request;
  request.coSolicitacaoFarmacia = std::to_string(solicitacao);
  request.nuAutorizacao = autorizacao;
  request.nuCupomFiscal = std::to_string(numerocupomfiscal);

  const std::shared_ptr<ConfirmacaoAutorizacaoDTO> reply_ref =
      service->confirmarAutorizacao(&request, &user);
  const ConfirmacaoAutorizacaoDTO& reply = require_reply(reply_ref, "confirmarAutorizacao");
  const bool passed =
      reply.inAutorizacaoSolicitacao == "00A" || reply.inAutorizacaoSolicitacao == "42A";
  return {passed, reply.inAutorizacaoSolicitacao, passed ? std::string() : reply.descMensagemErro};
}

TFrmQuenlar::Verdict TFrmQuenlar::recebimento(const Credentials& from,
                                              const std::string& autorizacao,
                                              std::int32_t numerocupomfiscal) {
  const std::shared_ptr<ServicoSolicitacaoWS> service = deps_.service();

  auto medicine = std::make_shared<MedicamentoDTO>();
  medicine->coCodigoBarra = state_.CodBarras;
  medicine->qtAutorizada = from_fixed_point(state_.quantautorizada);
  medicine->vlPrecoSubsidiadoMS = from_fixed_point(state_.valorsubsidiadogoverno);
  medicine->vlPrecoSubsidiadoPaciente = from_fixed_point(state_.valorsubsidiadopaciente);

  RecebimentoDTO request;
  request.nuAutorizacao = autorizacao;
  request.nuCupomFiscal = std::to_string(numerocupomfiscal);
  request.arrMedicamentoDTO = ArrayOfMedicamentoDTO{medicine};

  const UsuarioFarmaciaDTO user = credentials(from);

  const std::shared_ptr<ConfirmacaoRecebimentoDTO> reply_ref =
      service->confirmarRecebimento(&request, &user);
  const ConfirmacaoRecebimentoDTO& reply = require_reply(reply_ref, "confirmarRecebimento");
  const bool passed = reply.codigoRetorno == "00R";
  return {passed, reply.codigoRetorno, passed ? std::string() : reply.mensagemRetorno};
}

TFrmQuenlar::Verdict TFrmQuenlar::estorno(const Credentials& from) {
  const std::shared_ptr<ServicoSolicitacaoWS> service = deps_.service();
  const UsuarioFarmaciaDTO user = credentials(from);

  auto medicine = std::make_shared<MedicamentoDTO>();
  medicine->coCodigoBarra = state_.CodBarras;
  medicine->qtDevolvida = 30.0;

  EstornoDTO request;
  request.nuAutorizacao = state_.NumAutorizacao;
  request.nuCnpj = ExtraiNumero(view_.text(Control::EdtCNPJ));
  request.arrMedicamentoDTO = ArrayOfMedicamentoDTO{medicine};

  const std::shared_ptr<ConfirmacaoEstornoDTO> reply_ref =
      service->executarEstorno(&request, &user);
  const ConfirmacaoEstornoDTO& reply = require_reply(reply_ref, "executarEstorno");
  const bool passed = reply.inSituacaoEstorno == "00E" || reply.inSituacaoEstorno == "01E";
  return {passed, reply.inSituacaoEstorno, passed ? std::string() : reply.descMensagemErro};
}

std::string_view phase_operation(int phase) {
  static const OperationInfo* const kOperations[] = {&kExecutarSolicitacao, &kConfirmarAutorizacao,
                                                     &kConfirmarRecebimento, &kExecutarEstorno};
  return phase >= 1 && phase <= 4 ? kOperations[phase - 1]->name : std::string_view();
}

}  // namespace quenlar
