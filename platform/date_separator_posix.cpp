// The date separator of the user's regional settings: the literal text between
// the first two fields of the locale's date format (D_FMT of LC_TIME), "." for
// "%d.%m.%Y". The locale is taken from the environment (LC_ALL, LC_TIME, LANG)
// at each call, so the process-wide locale needs no setlocale.
#include <langinfo.h>
#include <locale.h>

#include <string>
#include <string_view>

#include "platform/date_separator.h"

namespace quenlar {

std::string date_separator() {
  std::string format = "%m/%d/%y";
  if (locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr))) {
    format = nl_langinfo_l(D_FMT, loc);
    freelocale(loc);
  }
  std::string literal;
  bool after_field = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      if (after_field) literal += format[i];
      continue;
    }
    if (!literal.empty()) return literal;
    // Skip the flags and modifiers of a field, then its conversion.
    ++i;
    while (i < format.size() && std::string_view("_-0^#EO").find(format[i]) != std::string::npos) {
      ++i;
    }
    if (i >= format.size()) break;
    if (format[i] == 'D') return "/";
    if (format[i] == 'F') return "-";
    after_field = format[i] != '%';
  }
  return literal.empty() ? "/" : literal;
}

}  // namespace quenlar
