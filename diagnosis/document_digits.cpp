/*
 * Decides whether a text holds a well-formed CNPJ or CPF by recomputing its last two digits. Both
 * public functions hand their length and two weight tables to valid, which does the shared work.
 */
#include "diagnosis/document_digits.h"

#include <array>
#include <span>
#include <string>

#include "common/ascii.h"

namespace quenlar::diagnosis {

namespace {

// The check digit of digits under weights: 11 less the weighted sum modulo 11, or 0 when that is 10
// or 11.
int check_digit(std::string_view digits, std::span<const int> weights) {
  int sum = 0;
  // The weights set how many digits are read: the second table is one longer, so it also covers
  // the first check digit. digits must be at least that long, which valid ensures by testing the
  // length first.
  for (std::size_t i = 0; i < weights.size(); ++i) sum += (digits[i] - '0') * weights[i];
  const int rest = sum % 11;
  // A sum of 162 leaves 8, so the digit is 3.
  return rest < 2 ? 0 : 11 - rest;
}

bool valid(std::string_view text, std::size_t length, std::span<const int> first,
           std::span<const int> second) {
  const std::string digits = ascii_digits(text);
  if (digits.size() != length) return false;
  return check_digit(digits, first) == digits[length - 2] - '0' &&
         check_digit(digits, second) == digits[length - 1] - '0';
}

}  // namespace

bool cnpj_valid(std::string_view text) {
  static constexpr std::array<int, 12> kFirst{5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  static constexpr std::array<int, 13> kSecond{6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  return valid(text, 14, kFirst, kSecond);
}

bool cpf_valid(std::string_view text) {
  static constexpr std::array<int, 9> kFirst{10, 9, 8, 7, 6, 5, 4, 3, 2};
  static constexpr std::array<int, 10> kSecond{11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  return valid(text, 11, kFirst, kSecond);
}

}  // namespace quenlar::diagnosis
