/*
 * Turns the arguments of quenlar-check into exactly one result: the options of a run or diagnosis,
 * a wish for help or version, or a usage error. A single declaration of the options binds each to
 * a field, and both the parser and the usage text go through it, so the two cannot drift apart.
 * Parsing fills the fields first; the checks that need several options together come after,
 * because they read those fields. The first problem found ends the work and is the only one
 * reported.
 */
#include "cli/check_options.h"

#include <filesystem>
#include <system_error>

#include "common/command_line.h"

namespace quenlar {

namespace {

// Longest pause between phases that --intervalo takes, one hour.
constexpr int kMaxIntervalo = 3600;
// Longest deadline of one call that --max-time takes, one hour.
constexpr int kMaxMaxTime = 3600;

// True when a and b name one file: the same path once made absolute and
// normal, links resolved as far as they exist, or one existing file.
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // Goes through u8string so that the bytes are read as UTF-8 whatever the platform's own narrow
  // encoding is.
  const auto path = [](const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
  };
  std::error_code error;
  // Catches two names of one existing file, hard links included. When a file does not exist yet,
  // as is usual for an output, this yields false and the names are compared below: out.json and
  // ./out.json both become the same absolute path.
  if (fs::equivalent(path(a), path(b), error)) return true;
  const fs::path full_a = fs::weakly_canonical(fs::absolute(path(a), error), error);
  // A path that cannot be resolved is compared as typed, so only identical spellings then count as
  // one file.
  if (error) return a == b;
  const fs::path full_b = fs::weakly_canonical(fs::absolute(path(b), error), error);
  if (error) return a == b;
  return full_a == full_b;
}

// What the parser fills besides the options proper. The pointers in run_only belong to the
// CommandLine that declared them and may be used only while it lives.
struct Requests {
  bool help = false;
  bool version = false;
  // The options that only a run takes, which --diagnostico refuses.
  std::vector<std::pair<std::string, CLI::Option*>> run_only;
};

// Every option of quenlar-check, in the order the usage text shows them.
void declare(CommandLine& line, CheckOptions& options, Requests& requests) {
  add_service_options(line, options.service);
  line.optional_text("--cnpj", "TEXT", "pharmacy CNPJ (digits are extracted)", options.cnpj);
  line.optional_text("--login-farmacia", "TEXT", "pharmacy login", options.login_farmacia);
  line.secret("--senha-farmacia", "TEXT", "pharmacy password", options.senha_farmacia);
  line.optional_text("--cpf-vendedor", "TEXT", "seller CPF (digits are extracted)",
                     options.cpf_vendedor);
  line.secret("--senha-vendedor", "TEXT", "seller password", options.senha_vendedor);
  line.note("each credential not given is taken from Quenlar.ini beside the program");
  // The options are declared inside the list itself. A braced list is evaluated left to right, so
  // they still reach the usage text in the order written.
  requests.run_only = {
      {"--paciente",
       line.number("--paciente", "N", "test patient 1..5 (default 1)", options.paciente, 1, 5)},
      {"--medicamento", line.number("--medicamento", "N", "test medicine 1..5 (default 1)",
                                    options.medicamento, 1, 5)},
      {"--hora",
       line.flag("--hora", "send the time of day with the prescription date", options.hora)},
      {"--intervalo", line.number("--intervalo", "SECONDS",
                                  "pause between phases (default 6, as in the window; 0 = none)",
                                  options.intervalo, 0, kMaxIntervalo)},
  };
  // Not recorded in run_only, since a diagnosis takes it too. The field stays unset when the
  // option is absent, which lets the run and the diagnosis each apply its own default.
  line.number("--max-time", "SECONDS",
              "longest time of one call to the service, redirects included\n(1..3600, default "
              "300; with --diagnostico, of each layer, default 20)",
              options.max_time, 1, kMaxMaxTime);
  // Added apart from the list above so that --max-time can stand between them in the usage text.
  requests.run_only.emplace_back(
      "--trace", line.text("--trace", "FILE", "write every request and reply, passwords masked",
                           options.trace));
  line.text("--report", "FILE", "write a JSON report of the run when it ends", options.report);
  line.text("--junit", "FILE", "write a JUnit XML report of the run when it ends", options.junit);
  line.flag("--diagnostico",
            "instead of a run, diagnose the road to the service layer by layer\n(program, "
            "Quenlar.ini, station tool, proxy, name, connection, TLS,\ndescription, clock, "
            "service, credentials); exit status 0 no layer\nfailed, 1 one failed",
            options.diagnostico);
  line.flag("-h,--help", "print this text", requests.help);
  line.flag("--version", "print the version", requests.version);
}

// What is wrong with the options taken together, or none.
std::optional<std::string> combination_problem(const CheckOptions& options) {
  if (auto problem = service_options_problem(options.service)) return problem;
  // Two outputs written to one file would corrupt each other.
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--trace", &options.trace}, {"--report", &options.report}, {"--junit", &options.junit}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    // Starting at i + 1 compares each pair once: trace with report, trace with junit, report with
    // junit. An empty path means the option was not given; without that test, two absent options
    // would count as the same file.
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      if (!outputs[i].second->empty() && !outputs[j].second->empty() &&
          same_file(*outputs[i].second, *outputs[j].second)) {
        return std::string(outputs[i].first) + " and " + outputs[j].first + " name the same file";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

ParseResult parse_check_options(const std::vector<std::string_view>& args) {
  CheckOptions options;
  Requests requests;
  CommandLine line("quenlar-check");
  declare(line, options, requests);
  // A parse problem comes before everything else, so a bad argument is reported even beside
  // --help.
  if (auto problem = line.parse(std::vector<std::string>(args.begin(), args.end()))) {
    return UsageError{*problem};
  }
  // Help and version are settled before the combination checks, so --help still prints the text
  // when --trace and --report name one file.
  if (requests.help) return ShowHelp{};
  if (requests.version) return ShowVersion{};
  if (auto problem = combination_problem(options)) return UsageError{*problem};
  if (options.diagnostico) {
    for (const auto& [name, option] : requests.run_only) {
      // Looks at whether the option was given, not at its value: --paciente 1 is refused although
      // 1 is the default. With several such options, the first in declaration order is named.
      if (option->count() > 0) return UsageError{name + " does not go with --diagnostico"};
    }
  }
  return options;
}

// Nothing is parsed here; the options and requests exist only because the declarations need fields
// to bind to.
std::string check_usage_text() {
  CheckOptions options;
  Requests requests;
  CommandLine line("quenlar-check");
  declare(line, options, requests);
  return line.usage() +
         "exit status: 0 all four phases passed; 1 a phase was refused; 2 an error or bad usage\n"
         "\n"
         "Passwords given on the command line are visible to other users of this machine\n"
         "(in the process list). Leave --senha-farmacia and --senha-vendedor out to take\n"
         "them from Quenlar.ini beside the program, where the window keeps them protected.\n";
}

}  // namespace quenlar
