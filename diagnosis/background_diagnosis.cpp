/*
 * Runs run_diagnosis on a worker thread that shares one atomic stop flag with its owner, and turns
 * the client's settings and the window's filled fields into the options of such a run.
 */
#include "diagnosis/background_diagnosis.h"

#include "common/ascii.h"

namespace quenlar::diagnosis {

BackgroundDiagnosis::BackgroundDiagnosis(DiagnosisSettings settings, LayerCallback on_layer,
                                         Done on_done) {
  // The run reads the flag through this pointer, so the object must outlive the thread, which the
  // destructor's join ensures.
  settings.cancelled = &cancelled_;
  worker_ = std::thread([settings = std::move(settings), on_layer = std::move(on_layer),
                         on_done = std::move(on_done)] {
    const std::vector<LayerResult> results = run_diagnosis(settings, on_layer);
    if (on_done) on_done(results);
  });
}

BackgroundDiagnosis::~BackgroundDiagnosis() {
  cancelled_ = true;
  if (worker_.joinable()) worker_.join();
}

DiagnosisSettings settings_from_window(const FormView& view, const ClientSettings& client) {
  DiagnosisSettings settings;
  settings.endpoint = client.endpoint;
  settings.wsdl = client.wsdl;
  settings.ca_file = client.ca_file;
  const auto field = [&view](Control control, bool digits) -> std::optional<std::string> {
    const std::string text = view.text(control);
    // A digits field counts as empty when only the mask's punctuation is left; a filled one is
    // returned with its punctuation.
    if ((digits ? ascii_digits(text) : text).empty()) return std::nullopt;
    return text;
  };
  settings.cnpj = field(Control::EdtCNPJ, true);
  settings.login_farmacia = field(Control::EdtLoginFarma, false);
  settings.senha_farmacia = field(Control::EdtSenhaFarma, false);
  settings.cpf_vendedor = field(Control::EdtCPFVendedor, true);
  settings.senha_vendedor = field(Control::EdtSenhaVendedor, false);
  return settings;
}

}  // namespace quenlar::diagnosis
