/*
 * Writes numbers through std::to_chars, so that the locale has no effect. double_text has the
 * value rounded to scientific form, takes that apart into digits and exponent, and lays the digits
 * out again in fixed-point or exponent form.
 */
#include "service/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quenlar {

std::string double_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Zero of either sign, so that -0.0 does not pick up a minus sign.
  if (value == 0) return "0";

  // Fifteen significant digits, rounded once: "d.ddddddddddddddE+xx".
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[16];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exp10 = 0;
  ++p;
  // from_chars accepts a '-' but no '+'.
  if (*p == '+') ++p;
  std::from_chars(p, res.ptr, exp10);
  while (count > 1 && digits[count - 1] == '0') --count;

  // The decimal exponent with the value written as 0.d1d2d3... times ten to it.
  const int e = exp10 + 1;
  std::string out;
  out.reserve(24);
  if (negative) out += '-';
  // 0.00012 has the digits "12" and e = -3, so three zeros follow "0."; 1500 has "15" and e = 4,
  // so two zeros are appended; 12.5 has "125" and e = 2, so the point goes after two digits. 1E-5
  // (e = -4) and 1E15 (e = 16) fall outside the range.
  if (e >= -3 && e <= 15) {
    if (e <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-e), '0');
      out.append(digits, static_cast<std::size_t>(count));
    } else if (e >= count) {
      out.append(digits, static_cast<std::size_t>(count));
      out.append(static_cast<std::size_t>(e - count), '0');
    } else {
      out.append(digits, static_cast<std::size_t>(e));
      out += '.';
      out.append(digits + e, static_cast<std::size_t>(count - e));
    }
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(count - 1));
    }
    out += 'E';
    if (exp10 < 0) out += '-';
    char exp_buf[8];
    const auto exp_res = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, std::abs(exp10));
    out.append(exp_buf, exp_res.ptr);
  }
  return out;
}

std::string int_text(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

}  // namespace quenlar
