#include "app/start_options.h"

#include "common/command_line.h"

namespace quenlar {

StartOptions parse_start_options(const std::vector<std::string>& arguments) {
  StartOptions options;
  CLI::App app("Quenlar");
  prepare_command_line(app);
  for (auto [name, target] : {std::pair{"--endpoint", &options.client.endpoint},
                              std::pair{"--wsdl", &options.client.wsdl},
                              std::pair{"--cacert", &options.client.ca_file}}) {
    CLI::Option* option = app.add_option(name, *target);
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // An empty value, or the next option taken for one, is no value.
    add_check(option, [name = std::string(name)](const std::string& value) {
      return value.empty() || value.starts_with("--") ? name + " needs a value" : std::string();
    });
  }
  if (auto problem = parse_command_line(app, arguments)) {
    options = StartOptions{};
    options.error = *problem;
  } else if (!options.client.endpoint.empty() && !options.client.wsdl.empty()) {
    options = StartOptions{};
    options.error = "--endpoint and --wsdl do not go together";
  }
  return options;
}

}  // namespace quenlar
