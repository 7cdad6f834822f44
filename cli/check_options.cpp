#include "cli/check_options.h"

#include <charconv>
#include <functional>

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

}  // namespace

ParseResult parse_check_options(const std::vector<std::string_view>& args) {
  CheckOptions options;

  using Setter = std::function<std::optional<std::string>(std::string_view)>;
  auto text_into = [](std::string& target) -> Setter {
    return [&target](std::string_view v) -> std::optional<std::string> {
      target = v;
      return std::nullopt;
    };
  };
  auto optional_into = [](std::optional<std::string>& target) -> Setter {
    return [&target](std::string_view v) -> std::optional<std::string> {
      target = std::string(v);
      return std::nullopt;
    };
  };
  auto int_into = [](int& target, int low, int high, std::string name) -> Setter {
    return [&target, low, high, name](std::string_view v) -> std::optional<std::string> {
      const auto value = parse_int(v, low, high);
      if (!value) {
        return name + " takes a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not '" + std::string(v) + "'";
      }
      target = *value;
      return std::nullopt;
    };
  };

  struct ValueOption {
    std::string_view name;
    Setter set;
  };
  const ValueOption value_options[] = {
      {"--endpoint", text_into(options.endpoint)},
      {"--cacert", text_into(options.cacert)},
      {"--cnpj", optional_into(options.cnpj)},
      {"--login-farmacia", optional_into(options.login_farmacia)},
      {"--senha-farmacia", optional_into(options.senha_farmacia)},
      {"--cpf-vendedor", optional_into(options.cpf_vendedor)},
      {"--senha-vendedor", optional_into(options.senha_vendedor)},
      {"--paciente", int_into(options.paciente, 1, 5, "--paciente")},
      {"--medicamento", int_into(options.medicamento, 1, 5, "--medicamento")},
      {"--intervalo", int_into(options.intervalo, 0, kMaxIntervalo, "--intervalo")},
      {"--trace", text_into(options.trace)},
  };

  bool help = false;
  bool version = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }

    if (name == "--help" || name == "--version" || name == "--hora") {
      if (inline_value) return UsageError{std::string(name) + " takes no value"};
      if (name == "--help") help = true;
      if (name == "--version") version = true;
      if (name == "--hora") options.hora = true;
      continue;
    }

    const ValueOption* option = nullptr;
    for (const auto& candidate : value_options) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) {
      if (!arg.starts_with("-"))
        return UsageError{"unexpected argument '" + std::string(arg) + "'"};
      return UsageError{"unknown option '" + std::string(name) + "'"};
    }
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= args.size()) return UsageError{std::string(name) + " needs a value"};
      value = args[++i];
    }
    if (auto problem = option->set(value)) return UsageError{*problem};
  }

  if (help) return ShowHelp{};
  if (version) return ShowVersion{};
  return options;
}

std::string check_usage_text() {
  return "quenlar-check [options]\n"
         "  --endpoint URL            service address; default: the build's homologation "
         "address\n"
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
         "  --trace FILE              write every request and reply, passwords masked\n"
         "  --help, --version\n"
         "exit status: 0 all four phases passed; 1 a phase was refused; 2 an error or bad usage\n"
         "\n"
         "Passwords given on the command line are visible to other users of this machine\n"
         "(in the process list). Leave --senha-farmacia and --senha-vendedor out to take\n"
         "them from Quenlar.ini beside the program, where the window keeps them protected.\n";
}

}  // namespace quenlar
