// ASCII letter case, for names and header values that compare without case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlar {

// c in lower case when it is an ASCII capital letter; any other unit unchanged.
template <typename C>
constexpr C ascii_lower(C c) {
  return (c >= C('A') && c <= C('Z')) ? C(c - C('A') + C('a')) : c;
}

// True when a and b differ at most in the case of ASCII letters.
template <typename C>
constexpr bool equals_ignoring_case(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return equals_ignoring_case<char>(a, b);
}

// True when text begins with prefix, ignoring the case of ASCII letters.
constexpr bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// text with its ASCII capital letters in lower case.
inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The characters "0" to "9" of text, in order; every other unit dropped.
inline std::string ascii_digits(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

}  // namespace quenlar
