// Number texts of the wire: locale-free in both directions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenlar {

// A double as the request writer writes it: 15 significant digits, fixed-point
// form for decimal exponents -3 to 15, else exponent form ("1E-5", "1E15");
// "NaN", "INF", "-INF".
std::string double_text(double value);

// Reads a double field of a reply. Raises EConvertError
// "'%s' is not a valid floating point value".
double parse_double(std::string_view text);

// Reads an integer field of a reply. Raises EConvertError
// "'%s' is not a valid integer value".
std::int32_t parse_int32(std::string_view text);

// The plain decimal text of a whole number.
std::string int_text(std::int64_t value);

}  // namespace quenlar
