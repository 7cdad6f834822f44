#include "common/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string_view>

namespace quenlar {

namespace {

// The option a CLI11 message starts with: the text up to ": " or " was".
std::string option_named_in(const std::string& message) {
  const std::size_t end = std::min(message.find(": "), message.find(" was "));
  return message.substr(0, end);
}

std::string reason_of(const CLI::ParseError& error) {
  const std::string message = error.what();
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // A check's own reason, after the option's name that CLI11 puts first.
    const std::size_t colon = message.find(": ");
    return colon == std::string::npos ? message : message.substr(colon + 2);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const std::string name = option_named_in(message);
    if (message.find("disallowed flag override") != std::string::npos) {
      // CLI11 names a flag here without its dashes; every option of ours is long.
      return (name.starts_with("-") ? name : "--" + name) + " takes no value";
    }
    if (message.find("At Most") != std::string::npos) return name + " given twice";
    return name + " needs a value";
  }
  return message;
}

}  // namespace

void prepare_command_line(CLI::App& app) {
  app.set_help_flag();
  app.allow_extras();
  app.allow_windows_style_options(false);
}

void add_check(CLI::Option* option, ValueCheck check) {
  option->check(CLI::Validator(
      [check = std::move(check)](std::string& value) { return check(value); }, "", ""));
}

std::optional<std::string> parse_command_line(CLI::App& app, std::vector<std::string> args) {
  // "--x=" gives --x an empty value, as "--x ''" does, so that the option's
  // check judges it.
  std::vector<std::string> split;
  for (std::string& arg : args) {
    if (arg.starts_with("--") && arg.size() > 3 && arg.back() == '=' &&
        arg.find('=') == arg.size() - 1) {
      arg.pop_back();
      split.push_back(std::move(arg));
      split.emplace_back();
    } else {
      split.push_back(std::move(arg));
    }
  }
  args = std::move(split);
  // CLI11 takes the arguments last first.
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::ParseError& error) {
    return reason_of(error);
  }
  const std::vector<std::string> extras = app.remaining();
  if (extras.empty()) return std::nullopt;
  const std::string_view first = extras.front();
  if (!first.starts_with("-")) return "unexpected argument '" + std::string(first) + "'";
  return "unknown option '" + std::string(first.substr(0, first.find('='))) + "'";
}

}  // namespace quenlar
