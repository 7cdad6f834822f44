// Reading the number fields of a reply: a fixed, locale-free syntax checked
// here, the conversion itself left to std::from_chars.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "common/ascii.h"
#include "service/number_text.h"
#include "service/soap_errors.h"

namespace quenlar {

namespace {

// The parts of a decimal number text that passed the syntax check.
struct DecimalParts {
  bool negative = false;
  std::string_view whole;
  std::string_view fraction;
  bool exponent_negative = false;
  std::string_view exponent;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view take_digits(std::string_view text, std::size_t& at) {
  const std::size_t from = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return text.substr(from, at - from);
}

bool take_char(std::string_view text, std::size_t& at, char c) {
  if (at < text.size() && text[at] == c) {
    ++at;
    return true;
  }
  return false;
}

void skip_spaces(std::string_view text, std::size_t& at) {
  while (take_char(text, at, ' ')) {
  }
}

// Spaces, optional sign, digits with an optional point (at least one digit or
// the point), an optional exponent with optional sign and digits, spaces.
bool split_decimal(std::string_view text, DecimalParts& parts) {
  std::size_t at = 0;
  skip_spaces(text, at);
  if (!take_char(text, at, '+')) parts.negative = take_char(text, at, '-');
  parts.whole = take_digits(text, at);
  const bool point = take_char(text, at, '.');
  if (point) parts.fraction = take_digits(text, at);
  if (parts.whole.empty() && !point) return false;
  if (take_char(text, at, 'E') || take_char(text, at, 'e')) {
    if (!take_char(text, at, '+')) parts.exponent_negative = take_char(text, at, '-');
    parts.exponent = take_digits(text, at);
  }
  skip_spaces(text, at);
  return at == text.size();
}

// The decimal exponent of the first significant digit; decides whether a
// number out of range is too large or too small. Saturates far beyond any
// double.
std::int64_t leading_exponent(const DecimalParts& parts) {
  constexpr std::int64_t kCap = 1'000'000'000'000;
  std::int64_t exponent = 0;
  for (char c : parts.exponent) {
    exponent = std::min(kCap, exponent * 10 + (c - '0'));
  }
  if (parts.exponent_negative) exponent = -exponent;
  const std::size_t first = parts.whole.find_first_not_of('0');
  if (first != std::string_view::npos) {
    return exponent + std::int64_t(parts.whole.size() - first) - 1;
  }
  const std::size_t lead = parts.fraction.find_first_not_of('0');
  return exponent - std::int64_t(lead == std::string_view::npos ? 0 : lead) - 1;
}

[[noreturn]] void fail_double(std::string_view text) {
  throw EConvertError("'" + MixedText::outside(std::string(text)) +
                      "' is not a valid floating point value");
}

}  // namespace

double parse_double(std::string_view text) {
  if (equals_ignoring_case(text, "NaN")) return std::numeric_limits<double>::quiet_NaN();
  if (equals_ignoring_case(text, "INF")) return std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(text, "-INF")) return -std::numeric_limits<double>::infinity();

  DecimalParts parts;
  if (!split_decimal(text, parts)) fail_double(text);

  // from_chars takes neither a leading "+" nor a bare point: give it the
  // canonical form.
  std::string canonical;
  canonical.reserve(parts.whole.size() + parts.fraction.size() + parts.exponent.size() + 6);
  if (parts.negative) canonical += '-';
  canonical += parts.whole.empty() ? std::string_view("0") : parts.whole;
  canonical += '.';
  canonical += parts.fraction.empty() ? std::string_view("0") : parts.fraction;
  canonical += parts.exponent_negative ? "e-" : "e";
  canonical += parts.exponent.empty() ? std::string_view("0") : parts.exponent;

  double value = 0;
  const char* end = canonical.data() + canonical.size();
  const auto [ptr, ec] = std::from_chars(canonical.data(), end, value);
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double reads as zero; too large is no value.
    if (leading_exponent(parts) < 0) return parts.negative ? -0.0 : 0.0;
    fail_double(text);
  }
  if (ec != std::errc() || ptr != end) fail_double(text);
  return value;
}

std::int32_t parse_int32(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // from_chars would take a "-" after the "+" we removed.
  const bool signs = digits.size() < text.size() && !digits.empty() && digits.front() == '-';
  if (digits.empty() || ec != std::errc() || ptr != end || signs) {
    throw EConvertError("'" + MixedText::outside(std::string(text)) +
                        "' is not a valid integer value");
  }
  return value;
}

}  // namespace quenlar
