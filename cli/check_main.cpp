#include "cli/check_main.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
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
#include "console/quenlar_form.h"
#include "store/saved_fields.h"
#include "service/http_exchange.h"
#include "service/soap_client.h"

namespace quenlar {

namespace {

constexpr int kBadUsage = 2;

// A report file of the run, opened before the run so that a path that cannot
// be written is refused at once, and filled when the run ends.
struct ReportFile {
  std::string path;
  std::string (*make)(const RunOutcome&, const ReportContext&);
  std::ofstream file;
};

// The address or service description the run is pointed at.
std::string pointed_at(const CheckOptions& options) {
  if (!options.endpoint.empty()) return options.endpoint;
  if (!options.wsdl.empty()) return options.wsdl;
  return endpoint_address(true, 1, false);
}

int run(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  // The date text handed to the station tool follows the regional date format.
  std::setlocale(LC_TIME, "");

  for (const std::string* address : {&options.endpoint, &options.wsdl}) {
    if (sent_in_clear(*address)) {
      err << "quenlar-check: warning: " << *address
          << " is plain HTTP: the passwords would travel in clear\n";
    }
  }

  std::unique_ptr<TraceFile> trace;
  if (!options.trace.empty()) {
    try {
      trace = std::make_unique<TraceFile>(options.trace);
    } catch (const std::system_error& e) {
      err << "quenlar-check: cannot write the trace file " << options.trace << ": "
          << (e.code() == std::errc::too_many_symbolic_link_levels ? "it is a symbolic link"
                                                                   : e.code().message())
          << '\n';
      return kBadUsage;
    }
  }

  std::vector<ReportFile> reports;
  if (!options.report.empty()) reports.push_back({options.report, json_report, {}});
  if (!options.junit.empty()) reports.push_back({options.junit, junit_report, {}});
  for (ReportFile& report : reports) {
    // The path is UTF-8; a path object opens it as such on every platform.
    const std::u8string utf8_path(report.path.begin(), report.path.end());
    report.file.open(std::filesystem::path(utf8_path), std::ios::binary | std::ios::trunc);
    if (!report.file) {
      err << "quenlar-check: cannot write the report file " << report.path << ": "
          << std::strerror(errno) << '\n';
      return kBadUsage;
    }
  }

  TerminalView view(options, out);
  FormDeps deps;
  deps.client.endpoint = options.endpoint;
  deps.client.wsdl = options.wsdl;
  deps.client.ca_file = options.cacert;
  if (options.max_time) deps.client.call_deadline = std::chrono::seconds(*options.max_time);
  if (trace) {
    deps.client.trace = [file = trace.get()](const WireMessage& message) { file->write(message); };
  }
  deps.save_fields = false;
  deps.countdown_seconds = options.intervalo;
  TFrmQuenlar form(view, std::move(deps));

  try {
    form.FormCreate();
    form.BitBtn1Click();
  } catch (const std::exception& e) {
    view.show_error(e);
    if (const auto* unreadable = dynamic_cast<const EUnreadablePassword*>(&e)) {
      for (const UnreadablePassword& field : unreadable->fields()) {
        err << "quenlar-check: give "
            << (field.member == &SavedFields::SenhaFarmacia ? "--senha-farmacia"
                                                            : "--senha-vendedor")
            << ", or type the password again in the window and run a test there\n";
      }
    }
  }

  if (trace && !trace->good()) {
    err << "quenlar-check: the trace file " << trace->path() << " is incomplete\n";
  }
  int status = exit_status(form.last_outcome());
  const ReportContext context{
      status,
      pointed_at(options),
      {view.text(Control::EdtSenhaFarma), view.text(Control::EdtSenhaVendedor)}};
  for (ReportFile& report : reports) {
    report.file << report.make(form.last_outcome(), context);
    report.file.close();
    if (!report.file) {
      err << "quenlar-check: the report file " << report.path << " is incomplete\n";
      status = kBadUsage;
    }
  }
  return status;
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
    err << "quenlar-check: " << problem->message << "\n\nusage: " << check_usage_text();
    return kBadUsage;
  }
  if (std::holds_alternative<ShowHelp>(parsed)) {
    out << "usage: " << check_usage_text() << "Saved file: " << saved_fields_path() << '\n';
    return 0;
  }
  if (std::holds_alternative<ShowVersion>(parsed)) {
    out << "quenlar-check " << settings::kVersion << '\n';
    return 0;
  }
  return run(std::get<CheckOptions>(parsed), out, err);
}

}  // namespace quenlar
