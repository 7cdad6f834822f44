// The four-decimal fixed-point type: a signed 64-bit count of ten-thousandths.
#pragma once

#include <cstdint>

namespace quenlar {

using FixedPoint = std::int64_t;

// The exact product value * 10000, rounded once to the nearest whole number,
// ties to even. Raises EInvalidOp for NaN or a product outside 64 bits.
FixedPoint to_fixed_point(double value);

// The double nearest to count / 10000.
double from_fixed_point(FixedPoint count);

}  // namespace quenlar
