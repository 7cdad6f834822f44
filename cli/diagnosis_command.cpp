/*
 * Opens the report files, runs the diagnosis with a callback that prints each layer as it ends,
 * then makes the reports from the same results and commits them. The order matters: opening first
 * means a bad path costs no diagnosis, and the reports need the finished results, the exit status
 * and the measured time. The exit status starts from the results, and a report that cannot be
 * completed turns it into 2.
 */
#include "cli/diagnosis_command.h"

#include <memory>
#include <system_error>
#include <vector>

#include "cli/diagnosis_report.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_text.h"
#include "store/private_file.h"

namespace quenlar {

namespace {

constexpr int kBadUsage = 2;

using diagnosis::LayerResult;

struct ReportFile {
  std::unique_ptr<PrivateFile> file;
  std::string (*make)(const std::vector<LayerResult>&, const DiagnosisReportContext&);
};

// The symbolic link case has its own words because the usual system message for that code speaks
// of too many link levels, which misleads when the path is a single link.
std::string why(const std::system_error& error) {
  return error.code() == std::errc::too_many_symbolic_link_levels ? "it is a symbolic link"
                                                                  : error.code().message();
}

diagnosis::DiagnosisSettings settings_of(const CheckOptions& options) {
  diagnosis::DiagnosisSettings settings;
  settings.endpoint = options.service.endpoint;
  settings.wsdl = options.service.wsdl;
  settings.ca_file = options.service.ca_file;
  // Assigned only when a limit was given, so that otherwise the default of DiagnosisSettings stays
  // in force.
  if (options.max_time) settings.max_time = std::chrono::seconds(*options.max_time);
  settings.cnpj = options.cnpj;
  settings.login_farmacia = options.login_farmacia;
  settings.senha_farmacia = options.senha_farmacia;
  settings.cpf_vendedor = options.cpf_vendedor;
  settings.senha_vendedor = options.senha_vendedor;
  return settings;
}

}  // namespace

int run_diagnosis_command(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  // The reports are made first: a path that cannot be written stops at once.
  std::vector<ReportFile> reports;
  const std::pair<const std::string*, decltype(ReportFile::make)> kinds[] = {
      {&options.report, diagnosis_json}, {&options.junit, diagnosis_junit}};
  for (const auto& [path, make] : kinds) {
    if (path->empty()) continue;
    try {
      reports.push_back({std::make_unique<PrivateFile>(*path, PrivateFile::Mode::Replace), make});
    } catch (const std::system_error& e) {
      err << "quenlar-check: cannot write the report file " << *path << ": " << why(e) << '\n';
      return kBadUsage;
    }
  }

  const diagnosis::DiagnosisSettings settings = settings_of(options);
  const std::string address = diagnosis::diagnosed_address(settings);
  // The wall clock tells when the run began; the duration comes from the steady clock, which a
  // clock adjustment during the run cannot bend.
  const auto started = std::chrono::system_clock::now();
  const auto clock_start = std::chrono::steady_clock::now();
  out << diagnosis::heading_line(address) << std::endl;
  const std::vector<LayerResult> results =
      diagnosis::run_diagnosis(settings, [&out](const LayerResult& result) {
        for (const std::string& line : diagnosis::result_lines(result)) out << line << '\n';
        out.flush();
      });
  out << diagnosis::summary_line(results) << std::endl;

  const int status = diagnosis::any_failure(results) ? 1 : 0;
  DiagnosisReportContext context;
  context.exit_status = status;
  context.address = address;
  context.started = started;
  context.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - clock_start);
  for (const auto* secret : {&options.senha_farmacia, &options.senha_vendedor}) {
    if (*secret) context.secrets.push_back(**secret);
  }
  int exit = status;
  for (ReportFile& report : reports) {
    report.file->write(report.make(results, context));
    // Success is judged at commit, and the loop goes on after a failure so that the other report
    // is still written.
    if (!report.file->commit()) {
      err << "quenlar-check: the report file " << report.file->path() << " is incomplete\n";
      exit = kBadUsage;
    }
  }
  return exit;
}

}  // namespace quenlar
