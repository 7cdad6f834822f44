// One way of reading a program's options for every program, over CLI11: an
// option takes its value as the next argument or after "=", and a refused
// command line comes back as one line that names the option.
#pragma once

#include <CLI/App.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenlar {

// A check of an option's value: the reason it is refused, or empty when taken.
using ValueCheck = std::function<std::string(const std::string& value)>;

// Sets up an application object the way the programs share: no help flag of
// CLI11's own (each program prints its own usage text), and whatever is not an
// option of the program left for parse_command_line to name.
void prepare_command_line(CLI::App& app);

// Adds a check to an option; a refused value gives reason as the whole message.
void add_check(CLI::Option* option, ValueCheck check);

// Parses the arguments after the program name. Returns the reason when the
// command line is refused, or none: "--x needs a value", "--x takes no value",
// "--x given twice", "unknown option '--x'", "unexpected argument 'x'", or the
// reason of a check.
std::optional<std::string> parse_command_line(CLI::App& app, std::vector<std::string> args);

}  // namespace quenlar
