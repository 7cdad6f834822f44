/*
 * Declares options on a CLI11 app and keeps beside it the usage lines and the sets of option
 * names. Declarations come first, since parse and usage work from what they recorded. parse splits
 * off empty values, applies the rules of scan, hands the arguments to CLI11, and turns the first
 * problem into one line. Values go straight into the callers' targets, which are held by reference
 * and must outlive parse.
 */
#include "common/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <string_view>

namespace quenlar {

namespace {

// The option a CLI11 message starts with: the text up to ": " or " was".
std::string option_named_in(const std::string& message) {
  // With neither mark present both finds give npos, and the whole message is returned.
  const std::size_t end = std::min(message.find(": "), message.find(" was "));
  return message.substr(0, end);
}

std::string reason_of(const CLI::ParseError& error) {
  const std::string message = error.what();
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // A check's own reason, after the option's name that CLI11 puts first.
    const std::size_t colon = message.find(": ");
    // "--port: --port takes a whole number" becomes "--port takes a whole number".
    return colon == std::string::npos ? message : message.substr(colon + 2);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const std::string name = option_named_in(message);
    if (message.find("disallowed flag override") != std::string::npos) {
      // CLI11 names a flag here without its dashes; every option of ours is long.
      return (name.starts_with("-") ? name : "--" + name) + " takes no value";
    }
    return name + " needs a value";
  }
  return message;
}

// The whole text must be the number, bounds included: "80" passes for 1 to 65535, while "80x"
// stops early, " 80" and "+80" do not start with a digit, and a value too large for int sets ec.
std::optional<int> parse_int(std::string_view text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// The name and bounds are captured by value because the check outlives this call. The refusal
// quotes the value, so this check does not suit a secret.
ValueCheck number_check(const std::string& name, int low, int high) {
  return [name, low, high](const std::string& value) {
    if (parse_int(value, low, high)) return std::string();
    return name + " takes a whole number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not '" + value + "'";
  };
}

// "--x=" gives --x an empty value, as "--x ''" does, so that the option's
// check judges it.
std::vector<std::string> with_empty_values_split(std::vector<std::string> args) {
  std::vector<std::string> split;
  for (std::string& arg : args) {
    // The only "=" must be the last character: "--x=" becomes "--x" and an empty argument, while
    // "--x=a=" stays whole. The size test leaves a bare "--=" alone.
    if (arg.starts_with("--") && arg.size() > 3 && arg.back() == '=' &&
        arg.find('=') == arg.size() - 1) {
      arg.pop_back();
      split.push_back(std::move(arg));
      split.emplace_back();
    } else {
      split.push_back(std::move(arg));
    }
  }
  return split;
}

}  // namespace

// CLI11 reads an empty result as accepted and puts the option's name before any other; reason_of
// takes that name off again.
void add_check(CLI::Option* option, ValueCheck check) {
  option->check(CLI::Validator(
      [check = std::move(check)](std::string& value) { return check(value); }, "", ""));
}

// app_ is built from the member program_, since the parameter has been moved from; program_ must
// therefore stay declared before app_.
CommandLine::CommandLine(std::string program) : program_(std::move(program)), app_(program_) {
  // Each program's usage text comes from its declarations, not from CLI11.
  app_.set_help_flag();
  // Whatever is not an option of the program is left for parse to name.
  app_.allow_extras();
  // On Windows, CLI11 would otherwise read an argument such as "/x" as an option.
  app_.allow_windows_style_options(false);
}

// Records the option for usage and for scan. The name is stored whole and compared exactly, so it
// must be a single name, not a comma list as flag takes.
CLI::Option* CommandLine::with_value(CLI::Option* option, const std::string& name,
                                     const std::string& value_name, const std::string& help) {
  option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  lines_.push_back({name + " " + value_name, help});
  takes_value_.insert(name);
  return option;
}

CLI::Option* CommandLine::text(const std::string& name, const std::string& value_name,
                               const std::string& help, std::string& target, ValueCheck check) {
  CLI::Option* option = with_value(app_.add_option(name, target), name, value_name, help);
  if (check) add_check(option, std::move(check));
  return option;
}

CLI::Option* CommandLine::optional_text(const std::string& name, const std::string& value_name,
                                        const std::string& help,
                                        std::optional<std::string>& target) {
  return with_value(app_.add_option_function<std::string>(
                        name, [&target](const std::string& value) { target = value; }),
                    name, value_name, help);
}

// Being in secrets_ makes scan refuse a stray argument after the value without quoting it.
CLI::Option* CommandLine::secret(const std::string& name, const std::string& value_name,
                                 const std::string& help, std::optional<std::string>& target) {
  secrets_.insert(name);
  return optional_text(name, value_name, help, target);
}

// CLI11 sees the value as text, so parse_int alone decides what a number is. The check runs before
// the callback and uses the same bounds, which is why store can dereference the result; keep the
// two in step.
CLI::Option* CommandLine::number_option(const std::string& name, const std::string& value_name,
                                        const std::string& help, std::function<void(int)> store,
                                        int low, int high) {
  CLI::Option* option =
      with_value(app_.add_option_function<std::string>(
                     name, [store = std::move(store), low, high](
                               const std::string& value) { store(*parse_int(value, low, high)); }),
                 name, value_name, help);
  add_check(option, number_check(name, low, high));
  return option;
}

// A target that is not given keeps the number the caller put there, which serves as the default.
CLI::Option* CommandLine::number(const std::string& name, const std::string& value_name,
                                 const std::string& help, int& target, int low, int high) {
  return number_option(
      name, value_name, help, [&target](int value) { target = value; }, low, high);
}

CLI::Option* CommandLine::number(const std::string& name, const std::string& value_name,
                                 const std::string& help, std::optional<int>& target, int low,
                                 int high) {
  return number_option(
      name, value_name, help, [&target](int value) { target = value; }, low, high);
}

CLI::Option* CommandLine::flag(const std::string& names, const std::string& help, bool& target) {
  CLI::Option* option = app_.add_flag(names, target);
  // Makes CLI11 refuse "--x=value" for a flag, which reason_of reports as "takes no value".
  option->disable_flag_override();
  std::string left;
  // "-h,--help" gives "-h", then "--help", each stored for scan, and the usage text "-h, --help".
  // Without a further comma the end of names closes the last one.
  for (std::size_t start = 0; start < names.size();) {
    const std::size_t comma = std::min(names.find(',', start), names.size());
    const std::string name = names.substr(start, comma - start);
    flags_.insert(name);
    left += (left.empty() ? "" : ", ") + name;
    start = comma + 1;
  }
  lines_.push_back({left, help});
  return option;
}

void CommandLine::note(const std::string& text) { lines_.push_back({{}, text}); }

std::string CommandLine::usage() const {
  std::size_t width = 0;
  for (const UsageLine& line : lines_) width = std::max(width, line.left.size());
  // Two blanks part the longest option from its help: "--endpoint URL" has 14 characters, so width
  // is 16 and help starts after 18 with the left margin.
  width += 2;
  std::string out = "usage: " + program_ + " [options]\n";
  for (const UsageLine& line : lines_) {
    const std::string indent = line.left.empty() ? "    " : "  " + std::string(width, ' ');
    std::string left = "  " + line.left;
    if (!line.left.empty()) left.resize(width + 2, ' ');
    std::size_t start = 0;
    // The test is <= so that an empty help still gives its line; a final "\n" likewise adds an
    // empty one.
    for (bool first = true; start <= line.help.size(); first = false) {
      const std::size_t end = std::min(line.help.find('\n', start), line.help.size());
      out += (first ? (line.left.empty() ? indent : left) : indent) +
             line.help.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  return out;
}

// The rules CLI11 leaves open: a value-taking option followed by another
// option (or by nothing) has no value; an argument right after a secret's
// value is refused without repeating it, as it may be the rest of the secret.
std::optional<std::string> CommandLine::scan(const std::vector<std::string>& args) const {
  // Anything with two dashes counts as an option, but a single dash only when declared, so "-5"
  // can be a value.
  const auto is_option = [this](const std::string& arg) {
    return arg.starts_with("--") || flags_.contains(arg) || takes_value_.contains(arg);
  };
  std::string value_of;  // the option whose value the previous argument was
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with("-") && arg.size() > 1) {
      const std::string name = arg.substr(0, arg.find('='));
      value_of.clear();
      if (!takes_value_.contains(name)) continue;
      if (arg.find('=') == std::string::npos) {
        if (i + 1 == args.size() || is_option(args[i + 1])) return name + " needs a value";
        // Steps over the value, so that one starting with "-" is not read as an option.
        ++i;
      }
      value_of = name;
    } else if (secrets_.contains(value_of)) {
      // In "--password my secret" the value is "my", and "secret" is refused here unquoted.
      return "unexpected argument after the value of " + value_of;
    } else {
      value_of.clear();
    }
  }
  return std::nullopt;
}

std::optional<std::string> CommandLine::parse(std::vector<std::string> args) {
  args = with_empty_values_split(std::move(args));
  // Must run before CLI11: otherwise the rest of a secret would be left over and quoted below, and
  // targets could already be written.
  if (auto problem = scan(args)) return problem;
  // CLI11 takes the arguments last first.
  std::reverse(args.begin(), args.end());
  try {
    app_.parse(args);
  } catch (const CLI::ParseError& error) {
    return reason_of(error);
  }
  // The targets are already set by now, even if a leftover argument refuses the line.
  const std::vector<std::string> extras = app_.remaining();
  if (extras.empty()) return std::nullopt;
  const std::string_view first = extras.front();
  if (!first.starts_with("-")) return "unexpected argument '" + std::string(first) + "'";
  // Cut at "=", so a misspelled secret option does not show its value.
  return "unknown option '" + std::string(first.substr(0, first.find('='))) + "'";
}

}  // namespace quenlar
