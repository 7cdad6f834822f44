#include "cli/check_options.h"

#include <charconv>

#include "common/command_line.h"
#include "service/http_exchange.h"

namespace quenlar {

namespace {

std::optional<int> parse_int(std::string_view text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Longest pause between phases that --intervalo takes, one hour.
constexpr int kMaxIntervalo = 3600;
// Longest deadline of one call that --max-time takes, one hour.
constexpr int kMaxMaxTime = 3600;

}  // namespace

ParseResult parse_check_options(const std::vector<std::string_view>& args) {
  CheckOptions options;
  CLI::App app("quenlar-check");
  prepare_command_line(app);

  const auto text = [&app](const char* name, std::string& target) {
    return app.add_option(name, target)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  const auto optional_text = [&app](const char* name, std::optional<std::string>& target) {
    return app
        .add_option_function<std::string>(name,
                                          [&target](const std::string& value) { target = value; })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  // An address of the service, never empty; one with a user name or password
  // in it is refused without repeating them.
  const auto address = [&text](const char* name, std::string& target) {
    add_check(text(name, target), [name = std::string(name)](const std::string& value) {
      if (value.empty()) return name + " needs a value";
      if (has_credentials(value)) {
        return name + " takes an address without a user name or password";
      }
      return std::string();
    });
  };
  // A whole number from low to high, read by the option's check.
  const auto number = [&app]<class Target>(const char* name, Target& target, int low, int high) {
    CLI::Option* option = app.add_option_function<std::string>(
        name,
        [&target, low, high](const std::string& value) { target = *parse_int(value, low, high); });
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    add_check(option, [name = std::string(name), low, high](const std::string& value) {
      if (parse_int(value, low, high)) return std::string();
      return name + " takes a whole number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not '" + value + "'";
    });
  };
  const auto flag = [&app](const char* name, bool& target) {
    app.add_flag(name, target)->disable_flag_override();
  };

  address("--endpoint", options.endpoint);
  address("--wsdl", options.wsdl);
  text("--cacert", options.cacert);
  optional_text("--cnpj", options.cnpj);
  optional_text("--login-farmacia", options.login_farmacia);
  optional_text("--senha-farmacia", options.senha_farmacia);
  optional_text("--cpf-vendedor", options.cpf_vendedor);
  optional_text("--senha-vendedor", options.senha_vendedor);
  number("--paciente", options.paciente, 1, 5);
  number("--medicamento", options.medicamento, 1, 5);
  number("--intervalo", options.intervalo, 0, kMaxIntervalo);
  number("--max-time", options.max_time, 1, kMaxMaxTime);
  text("--trace", options.trace);
  text("--report", options.report);
  text("--junit", options.junit);
  flag("--hora", options.hora);
  bool help = false;
  bool version = false;
  flag("--help", help);
  flag("--version", version);

  if (auto problem = parse_command_line(app, std::vector<std::string>(args.begin(), args.end()))) {
    return UsageError{*problem};
  }
  if (help) return ShowHelp{};
  if (version) return ShowVersion{};
  if (!options.endpoint.empty() && !options.wsdl.empty()) {
    return UsageError{"--endpoint and --wsdl do not go together"};
  }
  return options;
}

std::string check_usage_text() {
  return "quenlar-check [options]\n"
         "  --endpoint URL            service address; default: the build's homologation "
         "address\n"
         "  --wsdl URL                take the service address from the service description "
         "at URL\n"
         "  --cacert FILE             trust the CA certificates in FILE (like curl's option)\n"
         "  --cnpj TEXT               pharmacy CNPJ (digits are extracted)\n"
         "  --login-farmacia TEXT     pharmacy login\n"
         "  --senha-farmacia TEXT     pharmacy password\n"
         "  --cpf-vendedor TEXT       seller CPF (digits are extracted)\n"
         "  --senha-vendedor TEXT     seller password\n"
         "      each credential not given is taken from Quenlar.ini beside the program\n"
         "  --paciente N              test patient 1..5 (default 1)\n"
         "  --medicamento N           test medicine 1..5 (default 1)\n"
         "  --hora                    send the time of day with the prescription date\n"
         "  --intervalo SECONDS       pause between phases (default 6, as in the window; 0 = "
         "none)\n"
         "  --max-time SECONDS        longest time of one call to the service, redirects "
         "included\n"
         "                            (1..3600, default 300)\n"
         "  --trace FILE              write every request and reply, passwords masked\n"
         "  --report FILE             write a JSON report of the run when it ends\n"
         "  --junit FILE              write a JUnit XML report of the run when it ends\n"
         "  --help, --version\n"
         "exit status: 0 all four phases passed; 1 a phase was refused; 2 an error or bad usage\n"
         "\n"
         "Passwords given on the command line are visible to other users of this machine\n"
         "(in the process list). Leave --senha-farmacia and --senha-vendedor out to take\n"
         "them from Quenlar.ini beside the program, where the window keeps them protected.\n";
}

}  // namespace quenlar
