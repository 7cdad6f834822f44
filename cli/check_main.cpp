#include "cli/check_main.h"

#include <chrono>
#include <clocale>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "build_settings.h"
#include "cli/check_options.h"
#include "cli/run_report.h"
#include "cli/terminal_view.h"
#include "cli/trace_file.h"
#include "common/mixed_text.h"
#include "common/secret_mask.h"
#include "console/quenlar_form.h"
#include "service/http_exchange.h"
#include "service/soap_client.h"
#include "station/station_dna.h"
#include "store/private_file.h"
#include "store/saved_fields.h"

namespace quenlar {

namespace {

constexpr int kBadUsage = 2;

// A report file of the run, made before the run so that a path that cannot be
// written is refused at once, and put in place when the run ends.
struct ReportFile {
  std::unique_ptr<PrivateFile> file;
  std::string (*make)(const RunOutcome&, const ReportContext&);
};

// Everything the run writes besides the terminal.
struct Outputs {
  std::unique_ptr<TraceFile> trace;
  std::vector<ReportFile> reports;
};

// Why a file could not be made, for the operator.
std::string why(const std::system_error& error) {
  return error.code() == std::errc::too_many_symbolic_link_levels ? "it is a symbolic link"
                                                                  : error.code().message();
}

// Opens the trace and the reports; false, after saying why on err, when one
// cannot be made.
bool open_outputs(const CheckOptions& options, Outputs& outputs, std::ostream& err) {
  if (!options.trace.empty()) {
    try {
      outputs.trace = std::make_unique<TraceFile>(options.trace);
    } catch (const std::system_error& e) {
      err << "quenlar-check: cannot write the trace file " << options.trace << ": " << why(e)
          << '\n';
      return false;
    }
  }
  const std::pair<const std::string*, std::string (*)(const RunOutcome&, const ReportContext&)>
      reports[] = {{&options.report, json_report}, {&options.junit, junit_report}};
  for (const auto& [path, make] : reports) {
    if (path->empty()) continue;
    try {
      outputs.reports.push_back(
          {std::make_unique<PrivateFile>(*path, PrivateFile::Mode::Replace), make});
    } catch (const std::system_error& e) {
      err << "quenlar-check: cannot write the report file " << *path << ": " << why(e) << '\n';
      return false;
    }
  }
  return true;
}

// The CA file of --cacert can be read; else says why on err.
bool ca_file_readable(const std::string& path, std::ostream& err) {
  if (path.empty()) return true;
  std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())),
                     std::ios::binary);
  char byte = 0;
  if (file && (file.read(&byte, 1) || file.eof())) return true;
  err << "quenlar-check: --cacert: cannot read the file " << path << "\n";
  return false;
}

// The settings of the run's client and form, from the options.
FormDeps form_settings(const CheckOptions& options, const Outputs& outputs) {
  FormDeps deps;
  deps.client.endpoint = options.service.endpoint;
  deps.client.wsdl = options.service.wsdl;
  deps.client.ca_file = options.service.ca_file;
  if (options.max_time) deps.client.call_deadline = std::chrono::seconds(*options.max_time);
  if (outputs.trace) {
    deps.client.trace = [file = outputs.trace.get()](const WireMessage& message) {
      file->write(message);
    };
  }
  deps.save_fields = false;
  deps.countdown_seconds = options.intervalo;
  return deps;
}

// The five credentials and the option that gives each.
constexpr std::pair<Control, const char*> kCredentials[] = {
    {Control::EdtCNPJ, "--cnpj"},
    {Control::EdtLoginFarma, "--login-farmacia"},
    {Control::EdtSenhaFarma, "--senha-farmacia"},
    {Control::EdtCPFVendedor, "--cpf-vendedor"},
    {Control::EdtSenhaVendedor, "--senha-vendedor"},
};

// False, after naming on err the credentials that neither the options nor
// Quenlar.ini gave, and how to give them.
bool credentials_complete(const TerminalView& view, std::ostream& err) {
  std::string missing;
  for (const auto& [control, option] : kCredentials) {
    const std::string text = view.text(control);
    // The CNPJ and the CPF count by their digits: a saved masked field keeps its literals.
    const bool digits = control == Control::EdtCNPJ || control == Control::EdtCPFVendedor;
    if (!(digits ? TFrmQuenlar::ExtraiNumero(text) : text).empty()) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(option);
  }
  if (missing.empty()) return true;
  err << "quenlar-check: missing credentials: " << missing << "\n"
      << "quenlar-check: give them as options, or type them in the window and run a test there "
         "to save them in "
      << saved_fields_path() << "\n";
  return false;
}

// The address the calls go to; with --wsdl, the one the description names, or
// empty when it cannot be had now (the run then meets and shows the error).
std::string called_address(const CheckOptions& options, const ClientSettings& client) {
  if (!options.service.endpoint.empty()) return options.service.endpoint;
  if (options.service.wsdl.empty()) return endpoint_address(true, 1, false);
  try {
    return described_endpoint(client);
  } catch (const std::exception&) {
    return {};
  }
}

// The passwords would travel in clear to an address given as an option.
void warn_about_options(const CheckOptions& options, std::ostream& err) {
  for (const std::string* address : {&options.service.endpoint, &options.service.wsdl}) {
    if (sent_in_clear(*address)) {
      err << "quenlar-check: warning: " << without_credentials(*address)
          << " is plain HTTP: the passwords would travel in clear\n";
    }
  }
}

// Warnings on err before anything is sent to the address a service
// description named: the passwords would travel in clear, or to another host
// than the description's own. What the description named is outside text.
void warn_about_described(const CheckOptions& options, const std::string& called,
                          const SecretMask& mask, std::ostream& err) {
  if (options.service.wsdl.empty() || called.empty()) return;
  const auto named = [&mask](const std::string& text) { return mask(text); };
  if (called != options.service.wsdl && sent_in_clear(called)) {
    err << "quenlar-check: warning: " << named(without_credentials(called))
        << " (from the service description) is plain HTTP: the passwords would travel in "
           "clear\n";
  }
  if (host_of(called) != host_of(options.service.wsdl)) {
    err << "quenlar-check: the service description at " << without_credentials(options.service.wsdl)
        << " sends the calls, with the logins and passwords, to " << named(host_of(called)) << '\n';
  }
}

// Without the station tool the run still goes on, with an empty station DNA.
void warn_about_station_tool(std::ostream& err) {
  const std::string folder = station_tool_folder();
  const std::string tool = station_tool_file();
  std::error_code error;
  const std::string path = folder + tool;
  if (std::filesystem::exists(std::filesystem::path(std::u8string(path.begin(), path.end())),
                              error)) {
    return;
  }
  err << "quenlar-check: warning: no " << tool << " in " << folder
      << ": the station DNA is sent empty\n";
}

// The hint after a saved password that cannot be opened.
void explain_unreadable(const EUnreadablePassword& error, std::ostream& err) {
  for (const UnreadablePassword& field : error.fields()) {
    err << "quenlar-check: give "
        << (field.member == &SavedFields::SenhaFarmacia ? "--senha-farmacia" : "--senha-vendedor")
        << ", or type the password again in the window and run a test there\n";
  }
}

// Writes each report and puts it in place; the exit status, kBadUsage when a
// report could not be written whole.
int write_reports(Outputs& outputs, const RunOutcome& outcome, const ReportContext& context,
                  std::ostream& err) {
  int status = context.exit_status;
  for (ReportFile& report : outputs.reports) {
    report.file->write(report.make(outcome, context));
    if (!report.file->commit()) {
      err << "quenlar-check: the report file " << report.file->path() << " is incomplete\n";
      status = kBadUsage;
    }
  }
  return status;
}

int run(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  // The date text handed to the station tool follows the regional date format.
  std::setlocale(LC_TIME, "");
  warn_about_options(options, err);
  if (!ca_file_readable(options.service.ca_file, err)) return kBadUsage;
  Outputs outputs;
  if (!open_outputs(options, outputs, err)) return kBadUsage;

  TerminalView view(options, out);
  TFrmQuenlar form(view, form_settings(options, outputs));
  std::string called = options.service.endpoint;
  try {
    form.FormCreate();
    if (!credentials_complete(view, err)) return kBadUsage;
    if (outputs.trace) outputs.trace->set_mask(view.secrets());
    called = called_address(options, form_settings(options, outputs).client);
    warn_about_described(options, called, view.secrets(), err);
    warn_about_station_tool(err);
    form.BitBtn1Click();
  } catch (const std::exception& e) {
    view.show_error(e);
    if (const auto* unreadable = dynamic_cast<const EUnreadablePassword*>(&e)) {
      explain_unreadable(*unreadable, err);
    }
  }

  if (outputs.trace && !outputs.trace->close()) {
    err << "quenlar-check: the trace file " << outputs.trace->path() << " is incomplete\n";
  }
  // An address given is the user's, one a description named is outside text.
  const bool described = options.service.endpoint.empty() && !options.service.wsdl.empty();
  const ReportContext context{
      exit_status(form.last_outcome()),
      described ? MixedText::outside(without_credentials(called))
                : MixedText(without_credentials(called)),
      without_credentials(options.service.wsdl),
      {view.text(Control::EdtSenhaFarma), view.text(Control::EdtSenhaVendedor)}};
  return write_reports(outputs, form.last_outcome(), context, err);
}

}  // namespace

int exit_status(const RunOutcome& outcome) {
  switch (outcome.result) {
    case RunResult::Passed:
      return 0;
    case RunResult::Refused:
      return 1;
    case RunResult::Error:
    case RunResult::Cancelled:
      break;
  }
  return 2;
}

int run_check(const std::vector<std::string_view>& args, std::ostream& out, std::ostream& err) {
  const ParseResult parsed = parse_check_options(args);
  if (const auto* problem = std::get_if<UsageError>(&parsed)) {
    err << "quenlar-check: " << problem->message << "\n\n" << check_usage_text();
    return kBadUsage;
  }
  if (std::holds_alternative<ShowHelp>(parsed)) {
    out << check_usage_text() << "Saved file: " << saved_fields_path() << '\n';
    return 0;
  }
  if (std::holds_alternative<ShowVersion>(parsed)) {
    out << "quenlar-check " << settings::kVersion << '\n';
    return 0;
  }
  return run(std::get<CheckOptions>(parsed), out, err);
}

}  // namespace quenlar
