// The date separator of the user's regional settings: the literal text between
// the first two fields of the user's short date format (LOCALE_SSHORTDATE),
// "." for "dd.MM.yyyy".
#include <windows.h>

#include <string>

#include "common/wide_text.h"
#include "platform/date_separator.h"

namespace quenlar {

namespace {

bool is_field_letter(wchar_t c) { return c == L'd' || c == L'M' || c == L'y' || c == L'g'; }

}  // namespace

std::string date_separator() {
  wchar_t format[128] = {};
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, format, 128) <= 0) {
    return "/";
  }
  const std::wstring text(format);
  std::size_t i = 0;
  while (i < text.size() && !is_field_letter(text[i])) ++i;
  while (i < text.size() && is_field_letter(text[i])) ++i;
  std::wstring literal;
  bool quoted = false;
  for (; i < text.size() && (quoted || !is_field_letter(text[i])); ++i) {
    if (text[i] == L'\'') {
      quoted = !quoted;
      continue;
    }
    literal += text[i];
  }
  return literal.empty() ? std::string("/") : wide::narrowed(literal);
}

}  // namespace quenlar
