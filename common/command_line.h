// One way of reading a program's options for every program, over CLI11. Each
// option is declared once, with the line the usage text shows for it, so that
// the usage text is made from the declarations and cannot drift from them.
//
// The rules every program shares: an option takes its value as the next
// argument or after "="; a following "--option" is never taken as a value; an
// option given twice takes its last value (so a script can override what a
// wrapper set); a refused command line comes back as one line that names the
// option and never repeats the value of a secret option.
#pragma once

#include <CLI/App.hpp>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quenlar {

// A check of an option's value: the reason it is refused, or empty when taken.
using ValueCheck = std::function<std::string(const std::string& value)>;

class CommandLine {
 public:
  // program is the name the usage text starts with.
  explicit CommandLine(std::string program);

  // An option with a value; value_name and help make its usage line ("\n" in
  // help starts a continuation line). check, when given, judges the value.
  CLI::Option* text(const std::string& name, const std::string& value_name, const std::string& help,
                    std::string& target, ValueCheck check = {});
  // The same, remembering whether the option was given.
  CLI::Option* optional_text(const std::string& name, const std::string& value_name,
                             const std::string& help, std::optional<std::string>& target);
  // An option whose value is a secret: no message repeats it, nor an argument
  // that stands right after it.
  CLI::Option* secret(const std::string& name, const std::string& value_name,
                      const std::string& help, std::optional<std::string>& target);
  // A whole number from low to high; target is set only when the option is given.
  CLI::Option* number(const std::string& name, const std::string& value_name,
                      const std::string& help, int& target, int low, int high);
  CLI::Option* number(const std::string& name, const std::string& value_name,
                      const std::string& help, std::optional<int>& target, int low, int high);
  // An option without a value. names may list a short form first: "-h,--help".
  CLI::Option* flag(const std::string& names, const std::string& help, bool& target);
  // A line of the usage text that belongs to no option, indented under the options.
  void note(const std::string& text);

  // "usage: PROGRAM [options]" and one line per declaration, in order.
  std::string usage() const;

  // Parses the arguments after the program name. Returns the reason when the
  // command line is refused, or none: "--x needs a value", "--x takes no value",
  // "unknown option '--x'", "unexpected argument 'x'",
  // "unexpected argument after the value of --x", or the reason of a check.
  std::optional<std::string> parse(std::vector<std::string> args);

 private:
  struct UsageLine {
    std::string left;  // "--endpoint URL", or empty for a note
    std::string help;
  };
  CLI::Option* number_option(const std::string& name, const std::string& value_name,
                             const std::string& help, std::function<void(int)> store, int low,
                             int high);
  CLI::Option* with_value(CLI::Option* option, const std::string& name,
                          const std::string& value_name, const std::string& help);
  std::optional<std::string> scan(const std::vector<std::string>& args) const;

  std::string program_;
  CLI::App app_;
  std::vector<UsageLine> lines_;
  std::set<std::string> takes_value_;
  std::set<std::string> secrets_;
  std::set<std::string> flags_;
};

// Adds a check to an option; a refused value gives reason as the whole message.
void add_check(CLI::Option* option, ValueCheck check);

}  // namespace quenlar
