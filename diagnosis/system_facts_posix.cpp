#include <langinfo.h>
#include <locale.h>
#include <sys/utsname.h>

#include <ctime>
#include <fstream>
#include <string>

#include "diagnosis/system_facts.h"

namespace quenlar::diagnosis {

namespace {

// PRETTY_NAME of /etc/os-release, quotes removed; empty when there is none.
std::string distribution() {
  std::ifstream file("/etc/os-release");
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

std::string system_description() {
  utsname names{};
  std::string kernel = "?";
  if (::uname(&names) == 0) {
    kernel = std::string(names.sysname) + " " + names.release + ", " + names.machine;
  }
  const std::string name = distribution();
  return name.empty() ? kernel : name + " (" + kernel + ")";
}

std::string code_page() {
  // The codeset of the user's locale, as programs started from here read
  // text; read from a locale object of its own, since the process's locale
  // may not be changed while other threads run.
  const locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (user == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
  const std::string codeset = ::nl_langinfo_l(CODESET, user);
  ::freelocale(user);
  return codeset;
}

std::string local_time_text(std::chrono::system_clock::time_point instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
  char offset[16] = {};
  std::strftime(offset, sizeof offset, "%z", &local);
  std::string zone(offset);
  if (zone.size() == 5) zone = zone.substr(0, 3) + ":" + zone.substr(3);
  return std::string(text) + " (UTC" + zone + ")";
}

std::string local_date_text(std::chrono::system_clock::time_point instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[16] = {};
  std::strftime(text, sizeof text, "%d/%m/%Y", &local);
  return text;
}

}  // namespace quenlar::diagnosis
