#include "app/persist/Extended80.h"

#include <bit>
#include <cstddef>
#include <limits>

namespace larkeen {

namespace {

constexpr int kExtBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

// m >> shift, rounded to nearest with ties to even; shift 1..127.
uint64_t ShiftRightRounded(uint64_t m, int shift) {
    if (shift >= 65) return 0; // m / 2^shift < 1/2
    if (shift == 64) return m > kIntegerBit ? 1 : 0;
    uint64_t q = m >> shift;
    uint64_t rest = m & ((uint64_t{1} << shift) - 1);
    uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) ++q;
    return q;
}

double FromBits(uint64_t bits) {
    return std::bit_cast<double>(bits);
}

} // namespace

TExtended80 DoubleToExtended(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int exp = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);

    uint64_t mantissa = 0;
    int extExp = 0;
    if (exp == 0x7FF) {
        extExp = 0x7FFF;
        mantissa = kIntegerBit | (frac << 11); // infinity when frac is 0, else the same NaN
    } else if (exp == 0) {
        if (frac != 0) {
            // Subnormal double: normalise, the extended range holds it easily.
            int e = 1 - kDoubleBias;
            mantissa = frac << 11;
            while (!(mantissa & kIntegerBit)) {
                mantissa <<= 1;
                --e;
            }
            extExp = e + kExtBias;
        }
    } else {
        mantissa = kIntegerBit | (frac << 11);
        extExp = exp - kDoubleBias + kExtBias;
    }

    TExtended80 out{};
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(mantissa >> (8 * i));
    const uint16_t top = static_cast<uint16_t>((negative ? 0x8000 : 0) | extExp);
    out[8] = static_cast<uint8_t>(top);
    out[9] = static_cast<uint8_t>(top >> 8);
    return out;
}

double ExtendedToDouble(const TExtended80& bytes) {
    uint64_t m = 0;
    for (int i = 7; i >= 0; --i) m = (m << 8) | bytes[static_cast<size_t>(i)];
    const uint16_t top = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
    const bool negative = (top & 0x8000) != 0;
    const int extExp = top & 0x7FFF;
    const uint64_t sign = negative ? uint64_t{1} << 63 : 0;

    if (extExp == 0x7FFF) {
        const uint64_t fraction = m & ~kIntegerBit;
        if ((m & kIntegerBit) && fraction == 0) return FromBits(sign | (uint64_t{0x7FF} << 52));
        // A NaN keeps what fits of its payload and stays quiet.
        uint64_t payload = (fraction >> 11) | (uint64_t{1} << 51);
        return FromBits(sign | (uint64_t{0x7FF} << 52) | payload);
    }
    if (m == 0) return FromBits(sign);

    // value = m * 2^(e - 63); exponent 0 is denormal with the exponent of 1.
    int e = (extExp == 0 ? 1 : extExp) - kExtBias;
    while (!(m & kIntegerBit)) {
        m <<= 1;
        --e;
    }
    if (e > kDoubleBias) return FromBits(sign | (uint64_t{0x7FF} << 52));
    if (e >= 1 - kDoubleBias) {
        uint64_t q = ShiftRightRounded(m, 11); // 53 significant bits
        if (q >> 53) {
            q >>= 1;
            ++e;
            if (e > kDoubleBias) return FromBits(sign | (uint64_t{0x7FF} << 52));
        }
        const uint64_t biased = static_cast<uint64_t>(e + kDoubleBias);
        return FromBits(sign | (biased << 52) | (q & ((uint64_t{1} << 52) - 1)));
    }
    // Subnormal result: fraction units of 2^-1074. A carry into bit 52 yields
    // the smallest normal number, which the bit layout expresses by itself.
    const int shift = 11 + (1 - kDoubleBias - e);
    return FromBits(sign | ShiftRightRounded(m, shift));
}

} // namespace larkeen
