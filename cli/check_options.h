// The command line of quenlar-check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/service_options.h"

namespace quenlar {

struct CheckOptions {
  // --endpoint, --wsdl, --cacert.
  ServiceOptions service;
  // Credentials given on the command line; the others come from the saved file.
  std::optional<std::string> cnpj;
  std::optional<std::string> login_farmacia;
  std::optional<std::string> senha_farmacia;
  std::optional<std::string> cpf_vendedor;
  std::optional<std::string> senha_vendedor;
  int paciente = 1;     // 1..5
  int medicamento = 1;  // 1..5
  bool hora = false;
  int intervalo = 6;  // seconds between phases
  // The deadline of each call to the service, in seconds; none: the client's own.
  std::optional<int> max_time;
  std::string trace;
  std::string report;  // a JSON run report
  std::string junit;   // a JUnit XML run report
  // --diagnostico: the diagnosis of the road to the service instead of a run.
  bool diagnostico = false;
};

struct ShowHelp {};
struct ShowVersion {};
// A bad command line; message says what is wrong.
struct UsageError {
  std::string message;
};

using ParseResult = std::variant<CheckOptions, ShowHelp, ShowVersion, UsageError>;

// Parses the arguments after the program name. Options take their value as the
// next argument or after "=".
ParseResult parse_check_options(const std::vector<std::string_view>& args);

// The usage text that --help prints and a bad command line gets on the error
// stream, made from the option declarations.
std::string check_usage_text();

}  // namespace quenlar
