// UTF-8 text: repair of outside bytes, conversion to and from UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlar::utf8 {

// One step through a UTF-8 text: a whole character, or the maximal invalid
// part at that place (which reads as U+FFFD).
struct Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// The step at bytes[pos]; pos must be inside bytes.
Step next(std::string_view bytes, std::size_t pos);

// The bytes with every invalid part replaced by U+FFFD.
std::string repaired(std::string_view bytes);

// The byte length of the first max_chars characters (an invalid part counts as one).
std::size_t prefix_length(std::string_view bytes, std::size_t max_chars);

// UTF-8 to UTF-16; invalid parts become U+FFFD.
std::u16string to_utf16(std::string_view bytes);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string from_utf16(std::u16string_view units);

// The UTF-8 bytes of one character; empty for a surrogate or a value past U+10FFFF.
std::string encoded(char32_t code_point);

}  // namespace quenlar::utf8
