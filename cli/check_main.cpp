#include "cli/check_main.h"

#include <clocale>
#include <exception>
#include <memory>
#include <system_error>

#include "build_settings.h"
#include "cli/check_options.h"
#include "cli/terminal_view.h"
#include "cli/trace_file.h"
#include "console/error_text.h"
#include "console/quenlar_form.h"
#include "console/saved_fields.h"
#include "service/http_exchange.h"
#include "service/wsfarmaciapopular.h"

namespace quenlar {

namespace {

constexpr int kBadUsage = 2;

// Routes every exchange to the trace file for as long as it lives.
class TraceScope {
 public:
  explicit TraceScope(TraceFile* file) : active_(file != nullptr) {
    if (active_) set_default_trace([file](const WireMessage& message) { file->write(message); });
  }
  ~TraceScope() {
    if (active_) set_default_trace(nullptr);
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  bool active_;
};

int run(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  register_wsfarmaciapopular();
  if (!options.endpoint.empty() || !options.cacert.empty()) {
    set_endpoint_override({options.endpoint, options.cacert});
  }
  // The date text handed to the station tool follows the regional date format.
  std::setlocale(LC_TIME, "");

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
  const TraceScope trace_scope(trace.get());

  TerminalView view(options, out);
  FormDeps deps;
  deps.save_fields = false;
  deps.countdown_seconds = options.intervalo;
  TFrmQuenlar form(view, std::move(deps));

  try {
    form.FormCreate();
    form.BitBtn1Click();
  } catch (const std::exception& e) {
    if (!view.error_shown()) view.show_error(error_display_text(e));
    if (const auto* unreadable = dynamic_cast<const EUnreadablePassword*>(&e)) {
      for (const UnreadablePassword& field : unreadable->fields()) {
        err << "quenlar-check: give "
            << (field.member == &SavedFields::SenhaFarmacia ? "--senha-farmacia"
                                                            : "--senha-vendedor")
            << ", or type the password again in the window and run a test there\n";
      }
    }
    return static_cast<int>(CheckOutcome::Failed);
  }

  if (trace && !trace->good()) {
    err << "quenlar-check: the trace file " << trace->path() << " is incomplete\n";
  }
  return static_cast<int>(view.outcome());
}

}  // namespace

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
