// The 10-byte floating-point format of the x87 unit ("extended"), as the
// document files hold every floating-point value. Converted with integer
// arithmetic so that the result does not depend on the compiler's long double.
#pragma once

#include <array>
#include <cstdint>

namespace larkeen {

// Little-endian: 64-bit significand with an explicit integer bit, then the
// 15-bit exponent (bias 16383) and the sign in the top bit of the last two bytes.
using TExtended80 = std::array<uint8_t, 10>;

// Exact: every double is an extended value.
TExtended80 DoubleToExtended(double value);

// Rounded to nearest, ties to even; too large gives an infinity, too small a
// subnormal or zero. NaNs stay NaNs (sign kept); the encodings the x87 itself
// refuses (pseudo-NaNs, pseudo-infinities) give a NaN, and unnormals their
// mathematical value.
double ExtendedToDouble(const TExtended80& bytes);

} // namespace larkeen
