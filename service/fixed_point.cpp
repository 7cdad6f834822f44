#include "service/fixed_point.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "service/soap_errors.h"

namespace quenlar {

namespace {

// Exact products need more than 64 bits; 32-bit targets have no built-in
// 128-bit type.
using U128 = boost::multiprecision::uint128_t;

constexpr std::uint64_t kScale = 10000;

// A finite, non-zero double as mantissa * 2^exponent, with a 53-bit mantissa.
struct Decomposed {
  std::uint64_t mantissa;
  int exponent;
};

Decomposed decompose(double magnitude) {
  int exp = 0;
  const double fraction = std::frexp(magnitude, &exp);  // in [0.5, 1)
  return {static_cast<std::uint64_t>(std::ldexp(fraction, 53)), exp - 53};
}

// |c * 10000 - a| in units of 2^unit, exactly; unit is at most the exponent of
// c's last mantissa bit. Both sides fit: a * 2^-unit < 2^118 (unit < -16 only
// for c < 2^37), and c's scaled product < 2^80.
U128 distance(const Decomposed& c, std::uint64_t a, int unit) {
  const U128 scaled_c = (U128{c.mantissa} * kScale) << (c.exponent - unit);
  const U128 scaled_a = U128{a} << -unit;
  return scaled_c > scaled_a ? scaled_c - scaled_a : scaled_a - scaled_c;
}

// The double nearest to a / 10000, ties to the even mantissa.
double nearest_quotient(std::uint64_t a) {
  if (a == 0) return 0.0;
  // The double division rounds once where doubles are computed as doubles, but
  // twice beyond 2^53 (the count itself rounds) and on 32-bit x86, whose x87
  // unit divides in extended precision. The nearest double is this one or a
  // neighbour, chosen by exact comparison.
  const double guess = static_cast<double>(a) / static_cast<double>(kScale);
  const Decomposed candidates[] = {decompose(guess), decompose(std::nextafter(guess, 0.0)),
                                   decompose(std::nextafter(guess, HUGE_VAL))};
  int unit = -16;
  for (const Decomposed& c : candidates) unit = std::min(unit, c.exponent);
  const Decomposed* best = &candidates[0];
  U128 best_distance = distance(*best, a, unit);
  for (const Decomposed* c = candidates + 1; c != std::end(candidates); ++c) {
    const U128 dist = distance(*c, a, unit);
    if (dist < best_distance || (dist == best_distance && (c->mantissa & 1) == 0)) {
      best = c;
      best_distance = dist;
    }
  }
  // Rebuilt from its parts, so that no extended-precision value leaves here.
  return std::ldexp(static_cast<double>(best->mantissa), best->exponent);
}

}  // namespace

FixedPoint to_fixed_point(double value) {
  if (!std::isfinite(value)) throw EInvalidOp();
  if (value == 0) return 0;
  const bool negative = std::signbit(value);
  const Decomposed d = decompose(std::fabs(value));
  // The exact product: mantissa * 10000 * 2^exponent, mantissa * 10000 < 2^67.
  const U128 product = U128{d.mantissa} * kScale;
  U128 magnitude = 0;
  // With a non-negative exponent the value is at least 2^52 and the product
  // beyond 2^63.
  if (d.exponent >= 0) throw EInvalidOp();
  if (d.exponent > -100) {
    const int shift = -d.exponent;
    const U128 whole = product >> shift;
    const U128 rest = product & ((U128{1} << shift) - 1);
    const U128 half = U128{1} << (shift - 1);
    magnitude = whole;
    if (rest > half || (rest == half && (whole & 1) != 0)) ++magnitude;
  }
  // Otherwise the product lies far below one half and rounds to zero.

  const U128 limit = negative ? U128{std::uint64_t{1} << 63} : U128{(std::uint64_t{1} << 63) - 1};
  if (magnitude > limit) throw EInvalidOp();
  if (negative) {
    return magnitude == limit ? std::numeric_limits<FixedPoint>::min()
                              : -static_cast<FixedPoint>(magnitude);
  }
  return static_cast<FixedPoint>(magnitude);
}

double from_fixed_point(FixedPoint count) {
  if (count >= 0) return nearest_quotient(static_cast<std::uint64_t>(count));
  // The magnitude of the most negative count still fits the unsigned type.
  return -nearest_quotient(0 - static_cast<std::uint64_t>(count));
}

}  // namespace quenlar
