// The console's window logic without the toolkit: the run state, the run, the
// four phases and the handlers. The window shows what this class tells it
// through FormView.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/form_view.h"
#include "console/phases.h"
#include "console/run_outcome.h"
#include "service/client_settings.h"
#include "service/wsfarmaciapopular.h"
#include "service/xs_datetime.h"

namespace quenlar {

// What the form reaches beyond its controls. Every member has a default that
// the program uses; tests and the headless check replace some.
struct FormDeps {
  // The client's settings, made by the program's start-up.
  ClientSettings client;
  // The service interface of one phase; default: GetServicoSolicitacaoWS(true, 1, false, "",
  // none) with the settings above, or, when they name a service description,
  // GetServicoSolicitacaoWS(true, 1, true, that description, none).
  std::function<std::shared_ptr<ServicoSolicitacaoWS>()> service;
  // The station DNA (CNPJ, CPF, CRM, UF, date text); default: ExtraiDNAEstacao.
  std::function<std::string(const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&)>
      station_dna;
  // Today's date and the time of day now; default: the local clock.
  std::function<LocalDateTime()> today;
  std::function<LocalDateTime()> now;
  // The settings file; empty: saved_fields_path().
  std::string ini_path;
  // False for the headless check, which never writes the settings file.
  bool save_fields = true;
  // Seconds of each countdown between phases (texts from seconds-1 down to 0).
  int countdown_seconds = 6;
};

class TFrmQuenlar {
 public:
  explicit TFrmQuenlar(FormView& view, FormDeps deps = {});

  // The client's settings the run uses, for the diagnosis the window offers.
  const ClientSettings& client_settings() const { return deps_.client; }

  // Handlers.
  void FormCreate();
  void BitBtn1Click();
  void RadioButton1Click();
  void RadioButton11Click();

  // The four phases; true when the phase passed.
  bool PreAutorizacaoFarmaciaPopular(const std::string& Login, const std::string& Senha,
                                     const std::string& LoginVendedor,
                                     const std::string& SenhaVendedor,
                                     const LocalDateTime& dataprescricao,
                                     std::int32_t solicitacaofarmacia, const std::string& cnpj,
                                     const std::string& cpf, const std::string& crm,
                                     const std::string& UFcrm);
  bool Autorizacao(const std::string& login, const std::string& senha,
                   const std::string& usuariovendedor, const std::string& senhavendedor,
                   std::int32_t solicitacao, const std::string& autorizacao,
                   std::int32_t numerocupomfiscal);
  bool ConfirmaRecebimento(const std::string& login, const std::string& senha,
                           const std::string& usuariovendedor, const std::string& senhavendedor,
                           const std::string& autorizacao, std::int32_t numerocupomfiscal);
  bool ExtornoFarmaciaPopular(const std::string& login, const std::string& senha,
                              const std::string& usuariovendedor, const std::string& senhavendedor);

  // The characters "0" to "9" of texto, in order.
  static std::string ExtraiNumero(std::string_view texto);

  // The window's close button was pressed: a run in progress ends at its next
  // pause, without starting another phase, and then closes the view. Outside a
  // run it does nothing; the window closes itself.
  void request_close();
  // Whether the window may close now. During a run it asks the run to end
  // (request_close) and answers false, unless the run itself closes the window.
  bool FormCloseQuery();
  bool running() const { return running_; }
  const RunState& run_state() const { return state_; }
  // What the last run came to; a run left by an error holds it too.
  const RunOutcome& last_outcome() const { return outcome_; }

 private:
  // Shows the message of a refusal; true when the phase passed.
  bool passed_or_shown(const Verdict& verdict);
  // Runs phase 1 to 4 on a service of its own.
  Verdict call_phase(int phase, const PhaseArguments& arguments);
  // The arguments of phase 1 to 4 within a run, with what the fields hold now.
  PhaseArguments run_arguments(int phase) const;
  // What phase 1 reads beyond its arguments: the check box, the clock, the station.
  void add_station_arguments(PhaseArguments& arguments) const;
  // The four credential fields, read from the controls at this moment.
  Credentials read_credentials() const;

  // The settings file: FormDeps::ini_path, or saved_fields_path() when empty.
  std::string ini_path() const;
  // Sets the status text and lets pending events through; false when the
  // window asked to close meanwhile.
  bool show_status(const std::string& text);
  // The countdown between two phases; false when the window asked to close.
  bool count_down();
  // The steps of BitBtn1Click, recorded in outcome_; an error is recorded and
  // passed on.
  void run();
  // The phases and pauses of run() after the fields are saved.
  void run_phases();

  FormView* view_;
  FormDeps deps_;
  RunState state_;
  RunOutcome outcome_;
  bool running_ = false;
  bool close_requested_ = false;
  // The run closes the window itself.
  bool closing_ = false;
};

}  // namespace quenlar
