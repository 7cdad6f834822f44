#include "service/fixed_point.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "service/soap_errors.h"

namespace quenlar {

namespace {

__extension__ typedef unsigned __int128 U128;

constexpr std::uint64_t kScale = 10000;
constexpr std::uint64_t kTwoTo53 = std::uint64_t{1} << 53;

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

// |c * 10000 - a| in units of 2^-16, exactly; c is a double of at least 2^39.
U128 distance(double c, std::uint64_t a) {
  const Decomposed d = decompose(c);
  const U128 scaled_c = (U128{d.mantissa} * kScale) << (d.exponent + 16);
  const U128 scaled_a = U128{a} << 16;
  return scaled_c > scaled_a ? scaled_c - scaled_a : scaled_a - scaled_c;
}

// The double nearest to a / 10000, ties to the even mantissa.
double nearest_quotient(std::uint64_t a) {
  // Below 2^53 the count is exact as a double and one division rounds correctly.
  if (a < kTwoTo53) return static_cast<double>(a) / static_cast<double>(kScale);
  // Otherwise the double division rounds twice; the nearest double is this one
  // or a neighbour, chosen by exact comparison.
  const double guess = static_cast<double>(a) / static_cast<double>(kScale);
  double best = guess;
  U128 best_distance = distance(guess, a);
  for (const double c : {std::nextafter(guess, 0.0), std::nextafter(guess, HUGE_VAL)}) {
    const U128 dist = distance(c, a);
    if (dist < best_distance || (dist == best_distance && (decompose(c).mantissa & 1) == 0)) {
      best = c;
      best_distance = dist;
    }
  }
  return best;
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
