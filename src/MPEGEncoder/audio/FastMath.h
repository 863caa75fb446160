// log10 and 10^x in single precision for the psychoacoustic kernels: plain
// arithmetic and bit operations only (no library calls, no branches), so
// loops that use them vectorise, and every instruction-set build of the same
// code gives the same bits. Relative error: log10 of a positive normal
// number about 1e-7; 10^x below 1e-6 for x in -4..1 (the analysis' range),
// growing to a few times 1e-6 for |x| near 30 through the rounding of
// x log2(10).
#pragma once

#include <bit>
#include <cstdint>

namespace larkeen::mpegaudio {

// log10 of a positive normal number.
inline float Log10Fast(float x) {
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)).
    const int32_t bits = std::bit_cast<int32_t>(x);
    const int32_t offset = bits - 0x3F3504F3; // bits of sqrt(1/2)
    const int32_t e = offset >> 23;           // arithmetic shift: floor
    const float m = std::bit_cast<float>(bits - (e << 23));
    // ln m = 2 atanh(t), t = (m - 1) / (m + 1), |t| <= 0.1716.
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series =
        t * (2.0f + t2 * (0.6666666667f + t2 * (0.4f + t2 * (0.2857142857f + t2 * 0.2222222222f))));
    constexpr float kLog10_2 = 0.30102999566f;
    constexpr float kLog10_E = 0.43429448190f;
    return static_cast<float>(e) * kLog10_2 + series * kLog10_E;
}

// 10^y for y in about [-37, 38].
inline float Exp10Fast(float y) {
    constexpr float kLog2_10 = 3.32192809489f;
    constexpr float kLn2 = 0.69314718056f;
    constexpr float kRound = 12582912.0f; // 1.5 2^23: adding it rounds to an integer
    float a = y * kLog2_10;
    a = a < -126.0f ? -126.0f : (a > 127.0f ? 127.0f : a);
    const float n = (a + kRound) - kRound; // nearest integer
    const float x = (a - n) * kLn2;        // |x| <= ln 2 / 2
    const float p =
        1.0f +
        x * (1.0f + x * (0.5f + x * (0.1666666667f +
                                     x * (0.0416666667f +
                                          x * (0.0083333333f + x * (0.0013888889f + x * 0.0001984127f))))));
    const float scale = std::bit_cast<float>((static_cast<int32_t>(n) + 127) << 23);
    return p * scale;
}

} // namespace larkeen::mpegaudio
